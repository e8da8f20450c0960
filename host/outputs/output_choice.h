// Where play sends the PCM, as --output names it.
#pragma once

#include <memory>
#include <string>

#include "host/outputs/cli_output.h"
#include "host/outputs/sink.h"

namespace vellcli {

struct OutputChoice {
  enum Kind { null, raw, wav, alsa, host_alsa } kind = null;
  // wav: the file; alsa: the device; host_alsa: the output of what its
  // device plays ("null", "raw" or "wav:FILE")
  std::string file;
};

// "null", "raw", "wav:FILE", "alsa", "alsa:DEVICE", "host-alsa" or
// "host-alsa:" followed by null, raw or wav:FILE.  False for anything else.
bool parse_output(const std::string &text, OutputChoice *choice);

// The sink for a parsed choice of a file or stream; raw goes to our
// standard output.
std::unique_ptr<Sink> make_sink(const OutputChoice &choice);

// The output for a parsed choice: a sound device, or a sink at the pace of
// a sound card (realtime) or as fast as the PCM comes.
std::unique_ptr<Output> make_output(const OutputChoice &choice, bool realtime);

}  // namespace vellcli
