// Sound out loud: the stream plays on an ALSA device through libasound, in
// real time, and the device's own clock says what has been played.
#pragma once

#include <memory>
#include <string>

#include "host/outputs/cli_output.h"

namespace vellcli {

// The latency asked of the device: about half a second of audio queued.
constexpr unsigned alsa_latency_us = 500000;

enum class AlsaPause {
  device,   // the device's own pause where it has one, else as requeue
  requeue,  // drop what the device holds and write it again on resume
};

// device is an ALSA PCM name as aplay -D takes it: "default", "hw:0,0",
// a name defined in ~/.asoundrc.
std::unique_ptr<Output> make_alsa_output(const std::string &device,
                                         AlsaPause pause = AlsaPause::device);

}  // namespace vellcli
