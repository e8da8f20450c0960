#include "host/cli_output.h"

#include <atomic>

#include "host/output_clock.h"

namespace vellcli {
namespace {

// Set up before the plugin is loaded; the slots below only use them.
std::unique_ptr<Sink> sink;
std::unique_ptr<OutputClock> pace;
std::atomic<bool> failed;

// Host thread, before the pump starts.
int open_audio(int fmt, int rate, int nch) {
  if (fmt != FMT_S16_LE || rate <= 0 || nch <= 0) return 0;
  if (!sink->open(rate, nch)) return 0;
  pace->open(rate * nch * 2);
  return 1;
}

// Pump thread.  After a failed write the rest of the stream is dropped:
// the host ends the run when it sees the failure.
void write_audio(void *ptr, int length) {
  pace->wrote(length);
  if (length <= 0 || failed) return;
  if (!sink->write(ptr, static_cast<size_t>(length))) failed = true;
}

// Host thread, after the pump has ended.
void close_audio() { sink->close(); }
void pause(short paused) { pace->pause(paused != 0); }
int buffer_free() { return pace->free_bytes(); }
int buffer_playing() { return pace->playing() ? 1 : 0; }
int output_time() { return pace->output_ms(); }
int written_time() { return pace->written_ms(); }

// The slots the host's output offers; the others are the host's own.
OutputPlugin make_record() {
  OutputPlugin r{};
  r.open_audio = open_audio;
  r.write_audio = write_audio;
  r.close_audio = close_audio;
  r.pause = pause;
  r.buffer_free = buffer_free;
  r.buffer_playing = buffer_playing;
  r.output_time = output_time;
  r.written_time = written_time;
  return r;
}

OutputPlugin record = make_record();

}  // namespace

OutputPlugin *install_output(std::unique_ptr<Sink> s, bool realtime) {
  sink = std::move(s);
  pace = std::make_unique<OutputClock>(realtime);
  failed = false;
  return &record;
}

long stream_bytes() { return pace->written_bytes(); }
bool output_failed() { return failed; }
std::string output_error() { return sink->error(); }
bool finish_output() { return sink->finish(); }

}  // namespace vellcli
