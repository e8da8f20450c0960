// Where play sends the PCM, as --output names it.
#pragma once

#include <memory>
#include <string>

#include "host/sink.h"

namespace vellcli {

struct OutputChoice {
  enum Kind { null, raw, wav } kind = null;
  std::string file;  // wav: the file
};

// "null", "raw" or "wav:FILE".  False for anything else.
bool parse_output(const std::string &text, OutputChoice *choice);

// The sink for a parsed choice; raw goes to our standard output.
std::unique_ptr<Sink> make_sink(const OutputChoice &choice);

}  // namespace vellcli
