// Songs through the host's own ALSA output as it behaves, in real time: the
// gap between songs and what is lost at their end, against the host's own
// input plugins playing beside it; and what the pump costs once the song is
// all written and the output still plays.
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bench/bench.h"

namespace vbench {
namespace {

constexpr long song_bytes = 88200;  // 0.5 s
constexpr double bytes_per_ms = 176.4;

// What the host heard of a playlist of songs.
struct Playlist {
  std::vector<double> gap_ms;      // last sound to the next song's first
  std::vector<double> start_ms;    // open to the song's first sound
  std::vector<double> between_ms;  // last sound to the next song's open
  std::vector<double> lost_ms;     // of the song, not heard
};

// The last sound of a song is its last byte heard: what the plugin writes
// behind the song's end (silence) is not counted, nor what the close
// dropped of the song.
int64_t last_sound_ns(const vellhost::HeardStream &s) {
  return s.played_ns(std::min(s.heard, song_bytes));
}

Playlist heard(const std::vector<vellhost::HeardStream> &streams) {
  Playlist p;
  for (size_t i = 0; i < streams.size(); i++) {
    const vellhost::HeardStream &s = streams[i];
    p.lost_ms.push_back(
        static_cast<double>(song_bytes - std::min(s.heard, song_bytes)) /
        bytes_per_ms);
    if (i == 0 || s.first_sound_ns == 0 || streams[i - 1].heard == 0) continue;
    int64_t last = last_sound_ns(streams[i - 1]);
    p.gap_ms.push_back(static_cast<double>(s.first_sound_ns - last) / 1e6);
    p.start_ms.push_back(static_cast<double>(s.first_sound_ns - s.open_ns) /
                         1e6);
    p.between_ms.push_back(static_cast<double>(s.open_ns - last) / 1e6);
  }
  return p;
}

// The host's own input plugins, as they end a song: all of it written in
// blocks, the end told (two buffer_free calls), and the song over as soon
// as the output no longer says it plays, asked every 10 ms.
void host_own_song(OutputPlugin *o) {
  static char block[2048];
  o->open_audio(FMT_S16_LE, 44100, 2);
  for (long done = 0; done < song_bytes;) {
    int n = static_cast<int>(std::min<long>(2048, song_bytes - done));
    while (o->buffer_free() < n) usleep(10000);
    o->write_audio(block, n);
    done += n;
  }
  o->buffer_free();
  o->buffer_free();
  while (o->buffer_playing()) usleep(10000);
  o->close_audio();
}

// The plugin's song, as the host plays it: get_time every 10 ms until -1.
void plugin_song(InputPlugin *ip, std::string path) {
  ip->play_file(path.data());
  while (ip->get_time() != -1) usleep(10000);
  ip->stop();
}

std::vector<Row> gap_rows(const Options &o, InputPlugin *ip,
                          const std::string &song) {
  const int songs = o.quick ? 3 : 16;
  reset_output(Room::host_alsa, 0);
  reset_output(Room::host_alsa, 1);
  OutputPlugin *own = bench_output(1);
  std::thread beside([&] {
    for (int i = 0; i < songs; i++) host_own_song(own);
  });
  for (int i = 0; i < songs; i++) plugin_song(ip, song);
  beside.join();
  Playlist p = heard(host_alsa_model(0).streams());
  Playlist a = heard(host_alsa_model(1).streams());

  std::vector<Row> rows;
  Row gap;
  gap.figure = "gap between songs, host's ALSA output";
  // The target: no more silence than the host's plugins have, plus what
  // they drop of every song's end.
  double own_gap = median(a.gap_ms), own_lost = median(a.lost_ms);
  double bound = own_gap + own_lost;
  gap.measured =
      fmt("0.5 s songs: last sound to the next p50 %.1f ms (max %.1f), "
          "the output's own start p50 %.1f ms; %zu gaps",
          median(p.gap_ms), percentile(p.gap_ms, 100), median(p.start_ms),
          p.gap_ms.size());
  gap.anchor =
      a.gap_ms.empty()
          ? std::string(
                "the host's own input plugins beside it: "
                "no song heard")
          : fmt("the host's own input plugins beside it: gap p50 "
                "%.1f ms (max %.1f), own start p50 %.1f ms",
                own_gap, percentile(a.gap_ms, 100), median(a.start_ms));
  gap.value = p.gap_ms.size() + 1 < static_cast<size_t>(songs)
                  ? std::string("songs not heard")
                  : fmt("p50 %.1f ms (max %.1f)", median(p.gap_ms),
                        percentile(p.gap_ms, 100));
  gap.goal = fmt("p50 <= their gap + lost = %.1f ms", bound);
  gap.met = p.gap_ms.size() + 1 == static_cast<size_t>(songs) &&
            median(p.gap_ms) <= bound;
  rows.push_back(gap);

  Row tail;
  tail.figure = "  end of song lost";
  double lost = percentile(p.lost_ms, 100);
  tail.measured = fmt("not heard at close: p50 %.1f ms, max %.1f ms (%d songs)",
                      median(p.lost_ms), lost, songs);
  tail.anchor = fmt("the host's own input plugins: p50 %.1f ms, max %.1f ms",
                    own_lost, percentile(a.lost_ms, 100));
  tail.value = fmt("%.1f ms lost", lost);
  tail.goal = "nothing lost";
  tail.met = lost == 0;
  rows.push_back(tail);
  return rows;
}

// The pump once the song is all written and the output still plays, the
// host asking for the time every 10 ms meanwhile; beside it the idle the
// host interface prescribes, a thread that sleeps 10 ms at a time.
Row idle_row(const Options &o, InputPlugin *ip, const std::string &song) {
  OutputCounters &c = output_counters();
  reset_output(Room::draining);
  std::string path = song;
  ip->play_file(path.data());
  while (!(c.writes >= 2 && c.last_length < 2048)) usleep(1000);
  usleep(50000);

  std::atomic<bool> done{false};
  std::atomic<pid_t> sleeper_tid{0};
  std::thread sleeper([&] {
    sleeper_tid = static_cast<pid_t>(syscall(SYS_gettid));
    while (!done) usleep(10000);
  });
  while (sleeper_tid == 0) usleep(1000);
  const double window_s = o.quick ? 0.3 : 3.0;
  double p0, s0, p1, s1;
  long pn0, sn0, pn1, sn1;
  thread_schedstat(c.pump_tid, &p0, &pn0);
  thread_schedstat(sleeper_tid, &s0, &sn0);
  int64_t t0 = now_ns(), end = t0 + static_cast<int64_t>(window_s * 1e9);
  while (now_ns() < end) {
    ip->get_time();
    usleep(10000);
  }
  bool ok = thread_schedstat(c.pump_tid, &p1, &pn1);
  thread_schedstat(sleeper_tid, &s1, &sn1);
  double secs = static_cast<double>(now_ns() - t0) / 1e9;
  done = true;
  sleeper.join();
  ip->stop();

  Row r;
  r.figure = "CPU idle at end of song";
  double pump_pct = (p1 - p0) / 1e9 / secs * 100;
  double pump_wakes = static_cast<double>(pn1 - pn0) / secs;
  r.measured = ok ? fmt("pump %.4f %% of a core, %.1f wake-ups/s (%.1f s)",
                        pump_pct, pump_wakes, secs)
                  : std::string("pump gone");
  r.anchor =
      fmt("a 10 ms sleep loop beside it: %.3f %%, %.0f wake-ups/s",
          (s1 - s0) / 1e9 / secs * 100, static_cast<double>(sn1 - sn0) / secs);
  r.value = fmt("%.1f wake-ups/s", pump_wakes);
  r.goal = "<= 1 wake-up/s";
  r.met = ok && pump_wakes <= 1;
  return r;
}

}  // namespace

std::vector<Row> realtime_figures(const Options &o) {
  Workdir w(Players{{"pcm", "pcm"}});
  InputPlugin *ip = w.load(o.plugin, bench_output());
  std::string song = w.path(fmt("fast-%ld.pcm", song_bytes));
  if (!ip->is_our_file(song.data())) abort();
  std::vector<Row> rows = gap_rows(o, ip, song);
  rows.push_back(idle_row(o, ip, w.path("short.pcm")));
  return rows;
}

}  // namespace vbench
