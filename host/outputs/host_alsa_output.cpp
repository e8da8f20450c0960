/*
 * Feeds the stream to a HostAlsaModel, which also answers for room, time and pauses, and sends on
 * to a Sink what the model's device plays. The bytes come back through the listener set in the
 * constructor, so a sink failure shows up there and not in write(). close() then turns the model's
 * figures for the last stream into the note for the user.
 */
#include "host/outputs/host_alsa_output.h"

#include <stdio.h>

#include <atomic>

namespace vellcli {
namespace {

class HostAlsaOutput : public Output {
 public:
  HostAlsaOutput(std::shared_ptr<vellhost::HostAlsaModel> model,
                 std::unique_ptr<Sink> heard)
      : model_(std::move(model)), sink_(std::move(heard)) {
    model_->set_listener([this](const char *p, size_t n) {
      if (!failed_ && !sink_->write(p, n)) failed_ = true;
    });
  }

  bool prepare() override { return sink_->prepare(); }
  bool open(int rate, int channels) override {
    // The sink opens first, so it is ready before the model has anything to play; if it refuses,
    // the model isn't opened.
    return sink_->open(rate, channels) &&
           model_->open(FMT_S16_LE, rate, channels);
  }
  void write(const void *data, int length) override {
    model_->write(data, length);
  }
  int free_bytes() override { return model_->free_bytes(); }
  int written_ms() override { return model_->written_ms(); }
  void flush(int ms) override { model_->flush(ms); }
  void pause(bool paused) override { model_->pause(paused); }
  bool playing() override { return model_->playing(); }
  int output_ms() override { return model_->output_ms(); }
  void close() override;
  // The song: silence written behind its end is not counted.
  long stream_bytes() override {
    vellhost::HeardStream s = last();
    // A negative told_end means no song end was told, so everything written counts. With 1000
    // bytes written and told_end at 900, the result is 900.
    return s.told_end >= 0 ? s.told_end : s.written;
  }
  bool failed() override { return failed_; }
  std::string error() override { return sink_->error(); }
  std::string stream_note() override { return note_; }
  bool finish() override { return sink_->finish(); }

 private:
  vellhost::HeardStream last() {
    auto all = model_->streams();
    return all.empty() ? vellhost::HeardStream{} : all.back();
  }

  std::shared_ptr<vellhost::HostAlsaModel> model_;
  std::unique_ptr<Sink> sink_;
  std::atomic<bool> failed_{false};
  std::string note_;  // host thread
};

// What the listener missed of the song, said after it: the sound the close
// dropped (silence behind the song's end is no loss).
void HostAlsaOutput::close() {
  // The model closes before the sink, so that bytes it may still hand the listener while closing
  // find the sink open.
  model_->close();
  sink_->close();
  vellhost::HeardStream s = last();
  // At 176400 bytes a second, 352800 heard and 176400 lost make "played 2.00 s of its 3.00 s".
  long whole = s.heard + s.lost_sound;
  double rate = model_->bytes_per_second();
  note_.clear();
  if (s.lost_sound == 0) return;
  char text[128];
  if (s.heard == 0)
    snprintf(text, sizeof text,
             "the host's ALSA output played none of its %.2f s", whole / rate);
  else
    snprintf(text, sizeof text,
             "the host's ALSA output played %.2f s of its %.2f s",
             s.heard / rate, whole / rate);
  note_ = text;
}

}  // namespace

std::unique_ptr<Output> make_host_alsa_output(
    std::shared_ptr<vellhost::HostAlsaModel> model,
    std::unique_ptr<Sink> heard) {
  return std::make_unique<HostAlsaOutput>(std::move(model), std::move(heard));
}

}  // namespace vellcli
