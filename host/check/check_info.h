// check-player on the info channel: what the player said, checked against
// the PCM it wrote, and for a player that seeks, a start at an offset
// against the same PCM.
#pragma once

#include <string>
#include <vector>

#include "host/check/check_runs.h"

namespace vellcli {

// The bound a length and a seek must keep: the longest frame of the
// common lossy codecs (Vorbis), in samples at 44.1 kHz.
constexpr long codec_frame = 2048;

// Reports on play (the whole stream of the file); returns the failures.
std::vector<std::string> check_info(const char *program, const char *file,
                                    const PlayRun &play, double limit);

// Where b's start matches a, in frames from at, within twice codec_frame;
// b must be at least a thousand frames long.  A periodic sound matches at
// many lags: of those that match about as well as the best, the one
// nearest to hint is taken.  Sets *exact when b is a's bytes from at, byte
// for byte.  False when b is too short to tell.
bool landing(const std::string &a, long at, const std::string &b, long hint,
             long *lag, bool *exact);

}  // namespace vellcli
