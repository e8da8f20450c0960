#include "host/check/check_info.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "host/common/report.h"

namespace vellcli {
namespace {

constexpr long frame_bytes = 4;
constexpr long compared = 4096;  // frames compared at each lag

void note(const std::string &text) {
  fprintf(report(), "info: %s\n", text.c_str());
}

long frames_of_ms(long ms) { return ms * 44100 / 1000; }

int sample(const std::string &s, long frame, int ch) {
  size_t i = static_cast<size_t>(frame * frame_bytes + ch * 2);
  return static_cast<int16_t>(static_cast<unsigned char>(s[i]) |
                              static_cast<unsigned char>(s[i + 1]) << 8);
}

// The length said against the PCM written.
void judge_length(const PlayRun &play, std::vector<std::string> &fails) {
  int ms = play.said.length_ms();
  long pcm_frames = play.bytes / frame_bytes;
  char line[200];
  if (ms < 0) {
    note("no length");
    return;
  }
  long off = frames_of_ms(ms) - pcm_frames;
  snprintf(line, sizeof line,
           "length %d ms; the PCM is %.3f ms, %ld frames %s (%s)", ms,
           pcm_frames * 1000.0 / 44100, labs(off),
           off >= 0 ? "shorter" : "longer",
           labs(off) <= codec_frame ? "within a frame" : "more than a frame");
  note(line);
  if (play.cut_short) return;
  if (labs(off) > codec_frame)
    fails.push_back("the length it says is not the length of its PCM");
}

// The whole decode about the place from (frames) that a start at an
// offset is compared with.  The first run kept the whole stream of a song
// of up to a minute; for a longer one a new decode from the beginning keeps
// a minute from a little before the place, and ends there.
struct Reference {
  std::string own;
  const std::string *pcm = nullptr;
  long at = 0;  // from, in frames of *pcm
};

bool reference_at(const char *program, const char *file, const PlayRun &play,
                  long from, double limit, Reference *ref) {
  if (play.pcm_from == 0 && static_cast<long>(play.pcm.size()) == play.bytes) {
    ref->pcm = &play.pcm;
    ref->at = from;
    return true;
  }
  long keep_from = std::max(0L, from - 2 * codec_frame) * frame_bytes;
  PlayRun run = run_play(program, file, limit, 0, keep_from,
                         keep_from + static_cast<long>(kept_pcm));
  char line[200];
  snprintf(line, sizeof line,
           "seek: compared with a new decode from the beginning, from %.3f s "
           "on (%zu bytes kept)",
           keep_from / (frame_bytes * 44100.0), run.pcm.size());
  note(line);
  ref->own = std::move(run.pcm);
  ref->pcm = &ref->own;
  ref->at = from - keep_from / frame_bytes;
  return ref->at * frame_bytes <= static_cast<long>(ref->own.size());
}

// Whether b is a's bytes from at on, as far as both go, over at least a
// thousand frames.
bool same_bytes(const std::string &a, long at, const std::string &b) {
  size_t n = std::min(a.size() - at * frame_bytes, b.size());
  return n >= 1000 * frame_bytes &&
         a.compare(at * frame_bytes, n, b, 0, n) == 0;
}

// A start at an offset, judged as the plugin plays it: PCM from before the
// asked time, where the player says it started earlier (or says nothing),
// is dropped.
void judge_seek(const char *program, const char *file, const PlayRun &play,
                double limit, std::vector<std::string> &fails) {
  long total_ms = static_cast<long>(play.bytes / frame_bytes * 1000 / 44100);
  if (play.cut_short || total_ms < 2000) {
    note("seek not tried: the song is too long or too short (under 2 s)");
    return;
  }
  int ask = static_cast<int>(total_ms / 2 / 1000 * 1000);
  PlayRun run = run_play(program, file, limit, ask);
  int at = run.said.start_ms() >= 0 ? run.said.start_ms() : 0;
  char line[200];
  snprintf(line, sizeof line, "seek to %d ms: %s %d ms, %ld bytes of PCM", ask,
           run.said.start_ms() >= 0 ? "says it starts at"
                                    : "says nothing, so it starts at",
           at, run.bytes);
  note(line);
  std::string got = run.pcm;
  long got_bytes = run.bytes;
  long from = frames_of_ms(std::max(at, ask));
  if (at < ask) {
    size_t drop =
        static_cast<size_t>(frames_of_ms(ask - at) - frames_of_ms(0)) *
        frame_bytes;
    got.erase(0, std::min(drop, got.size()));
    got_bytes = std::max(0L, got_bytes - static_cast<long>(drop));
  }
  long lag = 0;
  bool exact = false;
  // The lengths from the whole streams, not from what was kept of them.
  long rest = play.bytes / frame_bytes - from;
  long len_off = got_bytes / frame_bytes - rest;
  Reference ref;
  if (!reference_at(program, file, play, from, limit, &ref) ||
      !landing(*ref.pcm, ref.at, got, -len_off, &lag, &exact)) {
    note("seek: too little PCM from the offset to compare");
    fails.push_back("a start at an offset gives too little PCM");
    return;
  }
  // What was kept of a long song is compared byte for byte; the rest by
  // its length.
  bool whole =
      ref.pcm == &play.pcm && got_bytes == static_cast<long>(got.size());
  if (!whole && lag == 0 && len_off == 0 && same_bytes(*ref.pcm, ref.at, got)) {
    snprintf(line, sizeof line,
             "seek: the decode from the offset, byte for byte over the %.3f s "
             "compared, and as long",
             std::min(ref.pcm->size() - ref.at * frame_bytes, got.size()) /
                 (frame_bytes * 44100.0));
    note(line);
    return;
  }
  if (exact) {
    note("seek: the decode from the offset, byte for byte");
    return;
  }
  snprintf(line, sizeof line,
           "seek: lands %ld frames %s the asked place, %ld frames %s than the "
           "decode from there (%s)",
           labs(lag), lag >= 0 ? "after" : "before", labs(len_off),
           len_off >= 0 ? "longer" : "shorter",
           labs(lag) <= codec_frame && labs(len_off) <= codec_frame
               ? "within a frame"
               : "more than a frame off");
  note(line);
  if (labs(lag) > codec_frame || labs(len_off) > codec_frame)
    fails.push_back("a start at an offset doesn't land where asked");
}

// The sum of the magnitudes of b's first n frames.
double magnitude(const std::string &b, long n) {
  double m = 0;
  for (long i = 0; i < n; i++)
    for (int ch = 0; ch < 2; ch++) m += abs(sample(b, i, ch));
  return m;
}

// Where in a b's first n frames stand byte for byte, in frames; of several
// places the one nearest to near.  False when they stand nowhere, or are
// silence, which stands anywhere a song is silent and tells nothing.
bool find_frames(const std::string &a, const std::string &b, long n, long near,
                 long *found) {
  if (static_cast<long>(b.size()) < n * frame_bytes || magnitude(b, n) == 0)
    return false;
  const std::string_view key(b.data(), n * frame_bytes);
  const std::string_view in(a);
  bool any = false;
  int tried = 0;  // a loop repeated sample for sample stands many times
  for (size_t p = in.find(key); p != std::string_view::npos && tried < 1000;
       p = in.find(key, p + 1), tried++) {
    if (p % frame_bytes) continue;
    long f = static_cast<long>(p / frame_bytes);
    if (!any || labs(f - near) < labs(*found - near)) *found = f;
    any = true;
  }
  return any;
}

}  // namespace

bool landing(const std::string &a, long at, const std::string &b, long hint,
             long *lag, bool *exact) {
  long na = static_cast<long>(a.size()) / frame_bytes;
  long nb = static_cast<long>(b.size()) / frame_bytes;
  *exact = at <= na && a.compare(static_cast<size_t>(at * frame_bytes),
                                 std::string::npos, b) == 0;
  if (*exact) {
    *lag = 0;
    return true;
  }
  long n = std::min(compared, nb);
  if (n < 1024) return false;
  std::vector<std::pair<long, double>> diffs;
  double best = -1;
  for (long l = -codec_frame * 2; l <= codec_frame * 2; l++) {
    long s = at + l;
    if (s < 0 || s + n > na) continue;
    double d = 0;
    for (long i = 0; i < n; i++)
      for (int ch = 0; ch < 2; ch++)
        d += abs(sample(a, s + i, ch) - sample(b, i, ch));
    diffs.emplace_back(l, d);
    if (best < 0 || d < best) best = d;
  }
  // Nothing near the asked place sounds like it (or nothing of a is
  // there): a start somewhere else entirely, the song's beginning, say,
  // is found where its first thousand frames stand byte for byte.
  if (best < 0 || best > 0.5 * magnitude(b, n)) {
    long found = 0;
    if (find_frames(a, b, 1024, at + hint, &found)) {
      *lag = found - at;
      return true;
    }
  }
  if (best < 0) return false;
  // About as well: within 5 %, and a step of quantisation per sample.
  double near = best * 1.05 + 2.0 * n;
  long chosen = 0;
  bool any = false;
  for (auto &[l, d] : diffs)
    if (d <= near && (!any || labs(l - hint) < labs(chosen - hint))) {
      chosen = l;
      any = true;
    }
  *lag = chosen;
  return true;
}

std::vector<std::string> check_info(const char *program, const char *file,
                                    const PlayRun &play, double limit) {
  std::vector<std::string> fails;
  const InfoChannel &said = play.said;
  if (said.length_ms() < 0 && !said.title() && !said.seekable()) {
    note("says nothing on the info channel");
    return fails;
  }
  note(play.said_before_pcm ? "spoke before its first PCM"
                            : "spoke only after its first PCM");
  judge_length(play, fails);
  note(said.title() ? std::string("title ") + said.title() : "no title");
  if (!said.seekable()) {
    note("doesn't seek");
    return fails;
  }
  judge_seek(program, file, play, limit, fails);
  return fails;
}

}  // namespace vellcli
