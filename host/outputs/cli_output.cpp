/*
 * Carries the plugin's context-free output slots to one process-wide Output, and turns a Sink into
 * such an Output by pairing it with an OutputClock. The slots are plain functions that forward to
 * out, which is null until install_output has run, so that call must come before the slots and the
 * query functions. In a sink-backed output the bytes go to the sink, while room, played time and
 * pauses come from the clock alone.
 */
#include "host/outputs/cli_output.h"

#include <atomic>

#include "host/outputs/output_clock.h"

namespace vellcli {
namespace {

class SinkOutput : public Output {
 public:
  SinkOutput(std::unique_ptr<Sink> sink, bool realtime)
      : sink_(std::move(sink)), pace_(realtime) {}

  bool prepare() override { return sink_->prepare(); }
  bool open(int rate, int channels) override {
    if (!sink_->open(rate, channels)) return false;
    // Two bytes a sample, as open_audio lets only FMT_S16_LE through: 44100 Hz in stereo gives
    // 176400 bytes a second.
    pace_.open(rate * channels * 2);
    return true;
  }
  // After a failed write the rest of the stream is dropped: the host ends
  // the run when it sees the failure.
  void write(const void *data, int length) override {
    // Counted ahead of the failure check, so the clock goes on and the plugin still sees its
    // buffer fill and drain after the sink has failed.
    pace_.wrote(length);
    if (length <= 0 || failed_) return;
    if (!sink_->write(data, static_cast<size_t>(length))) failed_ = true;
  }
  int free_bytes() override { return pace_.free_bytes(); }
  int written_ms() override { return pace_.written_ms(); }
  void flush(int ms) override { pace_.flush(ms); }
  void pause(bool paused) override { pace_.pause(paused); }
  bool playing() override { return pace_.playing(); }
  int output_ms() override { return pace_.output_ms(); }
  void close() override { sink_->close(); }
  long stream_bytes() override { return pace_.written_bytes(); }
  bool failed() override { return failed_; }
  std::string error() override { return sink_->error(); }
  bool finish() override { return sink_->finish(); }

 private:
  std::unique_ptr<Sink> sink_;
  OutputClock pace_;
  // Set by the pump thread and read from others, hence atomic. open() doesn't clear it, so one
  // lost write marks the later streams too.
  std::atomic<bool> failed_{false};
};

// Set up before the plugin is loaded; the slots below only use it.
std::unique_ptr<Output> out;
std::atomic<int> flushes;  // of the stream now open
std::atomic<bool> held;    // the output has no room for now

int open_audio(int fmt, int rate, int nch) {
  if (fmt != FMT_S16_LE || rate <= 0 || nch <= 0) return 0;
  flushes = 0;
  return out->open(rate, nch) ? 1 : 0;
}
void write_audio(void *ptr, int length) { out->write(ptr, length); }
void close_audio() { out->close(); }
void flush(int ms) {
  flushes++;
  out->flush(ms);
}
void pause(short paused) { out->pause(paused != 0); }
// While held, the output itself isn't asked.
int buffer_free() { return held ? 0 : out->free_bytes(); }
int buffer_playing() { return out->playing() ? 1 : 0; }
int output_time() { return out->output_ms(); }
int written_time() { return out->written_ms(); }

// The slots the host's output offers; the others are the host's own.
OutputPlugin make_record() {
  OutputPlugin r{};
  r.open_audio = open_audio;
  r.write_audio = write_audio;
  r.close_audio = close_audio;
  r.flush = flush;
  r.pause = pause;
  r.buffer_free = buffer_free;
  r.buffer_playing = buffer_playing;
  r.output_time = output_time;
  r.written_time = written_time;
  return r;
}

// install_output hands out this same record whichever output is set, since the slots look up out
// at each call.
OutputPlugin record = make_record();

}  // namespace

std::unique_ptr<Output> make_sink_output(std::unique_ptr<Sink> sink,
                                         bool realtime) {
  return std::make_unique<SinkOutput>(std::move(sink), realtime);
}

OutputPlugin *install_output(std::unique_ptr<Output> o) {
  // Destroys the output installed before, so no slot may be running.
  out = std::move(o);
  return &record;
}

OutputPlugin *install_output(std::unique_ptr<Sink> sink, bool realtime) {
  return install_output(make_sink_output(std::move(sink), realtime));
}

long stream_bytes() { return out->stream_bytes(); }
bool stream_flushed() { return flushes > 0; }
void hold_output(bool hold) { held = hold; }
bool output_failed() { return out->failed(); }
std::string output_error() { return out->error(); }
std::string stream_note() { return out->stream_note(); }
bool finish_output() { return out->finish(); }

}  // namespace vellcli
