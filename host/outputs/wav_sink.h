// The WAV sink on a file of the caller's making, for tests that give it a
// stream of their own (libsndfile's virtual I/O).
#pragma once

#include <sndfile.h>

#include <functional>
#include <string>

#include "host/outputs/sink.h"

namespace vellcli {

// Opens the file for writing in the format *info describes.
using WavOpener = std::function<SNDFILE *(SF_INFO *info)>;

// The WAV sink of make_wav_sink, writing through opener; name stands for
// the file in messages.
std::unique_ptr<Sink> make_wav_sink(const std::string &name, WavOpener opener);

}  // namespace vellcli
