// vell-host play: the files in order, as the host's playlist plays them.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "host/commands/cli.h"
#include "host/commands/players_dir_check.h"
#include "host/commands/plugin_calls.h"
#include "host/commands/progress.h"
#include "host/common/interrupt.h"
#include "host/lib/host.h"
#include "host/outputs/cli_output.h"
#include "host/outputs/output_choice.h"

namespace vellcli {
namespace {

constexpr useconds_t poll_interval = 20000;  // 20 ms

// What the plugin last told the host of the song with set_info, from its
// own threads.
struct SongNames {
  std::mutex mu;
  int calls = 0;
  std::string title;
  int length_ms = -1;
} names;

void take_names(const char *title, int length, int, int, int) {
  std::lock_guard<std::mutex> lock(names.mu);
  names.calls++;
  names.title = title ? title : "";
  names.length_ms = length;
}

// The names of the song once its player has said something of it, beyond
// the first set_info that every song gets.
bool names_said(int *seen, std::string *title, int *length_ms) {
  std::lock_guard<std::mutex> lock(names.mu);
  if (names.calls <= *seen) return false;
  *seen = names.calls;
  if (*seen < 2) return false;
  *title = names.title;
  *length_ms = names.length_ms;
  return true;
}

void forget_names() {
  std::lock_guard<std::mutex> lock(names.mu);
  names.calls = 0;
}

// Shows what the player has said of the song since *seen.
void show_names(int *seen, Progress &progress) {
  std::string title;
  int length_ms;
  if (names_said(seen, &title, &length_ms)) progress.named(title, length_ms);
}

// Polls the plugin until the song has ended (-1), failed to start (-2),
// or we were asked to stop.  Returns the last get_time.  What the player
// said of the song is shown also when the song ended before the next
// poll: a short song, or any song into a fast output.
int wait_for_end(InputPlugin *ip, Progress &progress) {
  int seen = 0;
  for (;;) {
    int t = ip->get_time();
    show_names(&seen, progress);
    if (t < 0 || interrupted() || output_failed()) return t;
    progress.update(t);
    usleep(poll_interval);
  }
}

// Why the plugin refused the file, in the user's words: a file that isn't
// there is no refusal of its players.
void say_refused(const std::string &file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
    fprintf(stderr, "vell-host: %s: no such file\n", file.c_str());
  else
    fprintf(stderr, "vell-host: %s: no player claims it\n", file.c_str());
}

// Seeks at once, as a host that starts a song at a place does; the plugin
// holds the seek until the player has said whether it seeks, and carries
// it out (a flush of the output) before it writes anything.  The output
// has had no room since the song started (however late this thread comes
// to it, nothing of the opening is written), and has from here on.  False
// when the plugin can't seek in the song: its sound came without a flush.
bool start_at(InputPlugin *ip, int seconds) {
  ip->seek(seconds);
  hold_output(false);
  for (;;) {
    // The time first: a clock at the asked place before any sound came
    // is the seek held by the plugin, not sound from the opening, however
    // long this thread then waits for the checks below.
    int t = ip->get_time();
    if (stream_flushed()) return true;
    if (stream_bytes() > 0) return false;
    if (t >= seconds * 1000) return true;
    if (t < 0 || interrupted() || output_failed()) return true;
    usleep(1000);
  }
}

// After the song: what became of it, said on standard error where it went
// wrong, and the exit status it earns.
int verdict(const std::string &file, int t, Progress &progress) {
  std::string why = output_error();
  if (t == -2 || output_failed()) {
    progress.abandon();
    fprintf(stderr, "vell-host: %s: %s%s%s\n", file.c_str(),
            t == -2 ? "playback failed to start" : "output failed",
            why.empty() ? "" : ": ", why.c_str());
    return exit_start_failed;
  }
  if (interrupted()) {
    progress.abandon();
    return exit_ok;
  }
  // The plugin ends a song without sound quietly (a player that can't
  // decode the file after all, a file gone since the claim); the user
  // must hear of it.
  if (stream_bytes() == 0 && stream_flushed()) {
    // A start at or past the song's end: nothing of it was left to play.
    progress.done(0);
    return exit_ok;
  }
  if (stream_bytes() == 0) {
    progress.abandon();
    fprintf(stderr, "vell-host: %s: no audio came from its player\n",
            file.c_str());
    return exit_failed;
  }
  progress.done(static_cast<double>(stream_bytes()) / 176400.0);
  return exit_ok;
}

int play_one(InputPlugin *ip, const std::string &file, int start_s,
             Progress &progress) {
  SlotPath path(file);
  if (!ip->is_our_file(path.get())) {
    // Ctrl-C reaches the players answering a claim query too, which then
    // say no: that is no refusal to report.
    if (interrupted()) return exit_ok;
    say_refused(file);
    return exit_failed;
  }
  progress.start(song_title(ip, path), file);
  forget_names();
  {
    InterruptsBlocked pump_never_takes_them;
    if (start_s > 0) hold_output(true);
    ip->play_file(path.get());
  }
  if (start_s > 0 && !start_at(ip, start_s))
    progress.note("vell-host: " + file +
                  ": its player can't start at an offset");
  int t = wait_for_end(ip, progress);
  ip->stop();  // joins the pump; the player is reaped or killed
  int status = verdict(file, t, progress);
  // What the output met on the way (underruns): said after the song.
  std::string note = stream_note();
  if (!note.empty())
    fprintf(stderr, "vell-host: %s: %s\n", file.c_str(), note.c_str());
  return status;
}

}  // namespace

int play_command(const std::string &plugin, const PlayOptions &opts) {
  std::unique_ptr<Output> output = make_output(opts.output, opts.realtime);
  // A file that can't be written is told once, before any claim.
  if (!output->prepare()) {
    fprintf(stderr, "vell-host: %s\n", output->error().c_str());
    return exit_start_failed;
  }
  catch_interrupts();
  OutputPlugin *out = install_output(std::move(output));
  vellhost::HostHooks hooks;
  hooks.set_info = take_names;
  vellhost::set_hooks(std::move(hooks));
  InputPlugin *ip = load_or_complain(plugin, out);
  if (!ip) return exit_unavailable;
  warn_if_no_players(opts.players_dir);
  Progress progress(stderr, isatty(2) != 0);
  int worst = exit_ok;
  for (const std::string &file : opts.files) {
    if (interrupted() || output_failed()) break;
    worst = std::max(worst, play_one(ip, file, opts.start_s, progress));
  }
  // The WAV file is complete from here on.
  if (!finish_output()) {
    fprintf(stderr, "vell-host: %s\n", output_error().c_str());
    worst = std::max(worst, static_cast<int>(exit_start_failed));
  }
  if (interrupted()) {
    fprintf(stderr, "vell-host: interrupted\n");
    return exit_interrupted;
  }
  return worst;
}

}  // namespace vellcli
