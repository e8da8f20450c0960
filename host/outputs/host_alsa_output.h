// --output host-alsa: the stream through a model of the player host's own
// ALSA output (host/lib/host_alsa_model.h), in real time, with what its device
// plays going into a sink.  A player author hears what the host's listener
// would, songs lost or cut included.
#pragma once

#include <memory>

#include "host/lib/host_alsa_model.h"
#include "host/outputs/cli_output.h"
#include "host/outputs/sink.h"

namespace vellcli {

// heard takes what the device played, as it plays it; the model may be
// shared with whoever wants to look at it.
std::unique_ptr<Output> make_host_alsa_output(
    std::shared_ptr<vellhost::HostAlsaModel> model,
    std::unique_ptr<Sink> heard);

}  // namespace vellcli
