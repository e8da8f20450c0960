// host/outputs: vell-host's outputs: this output plugin, its clock, the
// sinks, the ALSA output and the host's, and the --output choice.
//
// The output plugin that vell-host hands to the input plugin.  The host's
// output slots take no context, so there is one such output per process,
// module state set up once before the plugin is loaded.
#pragma once

#include <memory>
#include <string>

#include "host/outputs/sink.h"
#include "plugin/host_records.h"

namespace vellcli {

// What the output slots do: one implementation per kind of output.
class Output {
 public:
  virtual ~Output() = default;
  // Host thread, before the plugin is loaded: takes hold of what the output
  // writes to.  False, with error() saying why, when it can't be had.
  virtual bool prepare() { return true; }
  // Host thread, before the pump starts: a new stream.  False when the
  // output can't take it, with error() saying why.
  virtual bool open(int rate, int channels) = 0;
  // Pump thread.
  virtual void write(const void *data, int length) = 0;
  virtual int free_bytes() = 0;
  virtual int written_ms() = 0;
  // Pump thread: drops what is queued and sets the clock to ms (a seek).
  virtual void flush(int ms) = 0;
  // Host thread, while the pump runs.
  virtual void pause(bool paused) = 0;
  virtual bool playing() = 0;
  virtual int output_ms() = 0;
  // Host thread, after the pump has ended.
  virtual void close() = 0;
  // Bytes the output took since the last open.
  virtual long stream_bytes() = 0;
  // Whether the stream's bytes were lost; any thread.
  virtual bool failed() = 0;
  // Why the output failed last; host thread, with no pump running.
  virtual std::string error() = 0;
  // After close: what the stream met that the user should hear of.
  virtual std::string stream_note() { return {}; }
  // Host thread, once, at the end of the run.  False, with the reason in
  // error(), when the output could not be completed.
  virtual bool finish() { return true; }
};

// The PCM into a sink, at the pace of an OutputClock.
std::unique_ptr<Output> make_sink_output(std::unique_ptr<Sink> sink,
                                         bool realtime);

// Host thread, before the plugin is loaded.
OutputPlugin *install_output(std::unique_ptr<Output> output);
OutputPlugin *install_output(std::unique_ptr<Sink> sink, bool realtime);
// Bytes the output took since the last open_audio.
long stream_bytes();
// Whether the plugin has flushed the stream now open (it seeks by a flush).
bool stream_flushed();
// While held, the output says it has no room: the plugin writes nothing.
void hold_output(bool hold);
// Whether a write to the output has failed; the stream's bytes are lost.
bool output_failed();
// Why the output failed last; host thread, with no pump running.
std::string output_error();
// The installed output's stream_note().
std::string stream_note();
// Host thread, at the end of the run: the sink completes its file.  False,
// with the reason in output_error(), when it could not.
bool finish_output();

}  // namespace vellcli
