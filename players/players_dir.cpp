/*
 * Fixes players_dir at compile time from a string literal macro.
 */
#include "players/table.h"

const char players_dir[] = VELL_PLAYERS_DIR;
