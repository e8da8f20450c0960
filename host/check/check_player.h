// The check-player command, as main() runs it (check_player.cpp).
#pragma once

namespace vellcli {

int check_player_command(const char *program, const char *file);

}  // namespace vellcli
