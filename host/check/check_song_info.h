// check-player on the songInfo query, for a player that said `songinfo` in
// its claim query: bounded, and telling what its play run tells.  Also the
// text a player tells, which must be UTF-8.
#pragma once

#include <string>
#include <vector>

#include "host/check/check_runs.h"

namespace vellcli {

// Reports on the text of the title and the tag fields said (what: where it
// was said); returns the failures.
std::vector<std::string> check_said_text(const InfoChannel &said,
                                         const char *what);

// Runs the songInfo query where the claim said `songinfo` and compares
// its answer with what play (the whole stream's run) said; returns the
// failures.
std::vector<std::string> check_song_info(const char *program, const char *file,
                                         const ClaimRun &claim,
                                         const PlayRun &play);

}  // namespace vellcli
