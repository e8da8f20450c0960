// The output plugin that vell-host hands to the input plugin: a sink for
// the PCM and a clock for its pace.  The host's output slots take no
// context, so there is one such output per process, module state set up
// once before the plugin is loaded.
#pragma once

#include <memory>
#include <string>

#include "host/sink.h"
#include "plugin/host_records.h"

namespace vellcli {

// Host thread, before the plugin is loaded.
OutputPlugin *install_output(std::unique_ptr<Sink> sink, bool realtime);
// Bytes the output took since the last open_audio.
long stream_bytes();
// Whether a write to the sink has failed; the stream's bytes are lost.
bool output_failed();
// Why the sink failed last; host thread, with no pump running.
std::string output_error();
// Host thread, at the end of the run: the sink completes its file.  False,
// with the reason in output_error(), when it could not.
bool finish_output();

}  // namespace vellcli
