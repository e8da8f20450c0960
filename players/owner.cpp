#include "players/owner.h"

#include <stdlib.h>
#include <string.h>

#include "players/contract.h"
#include "players/probe.h"
#include "players/table.h"
#include "plugin/vell.h"

namespace {

// Frees the probe's key when resolution is done with it.
struct KeyOwner {
  char *key;
  ~KeyOwner() { free(key); }
};

// The entry whose list (types or exts) holds key, or -1.
int lookup(known_list *player_entry::*list, const char *key) noexcept {
  uint64_t head = key_head(key);
  for (int i = 0; i < numPlayers; i++)
    if (known_list_has(players[i].*list, key, head)) return i;
  return -1;
}

// Entry 0 is never an owner.
int owner(int entry) noexcept { return entry > 0 ? entry : -1; }

void remember(int entry, const char *ext, const char *type) noexcept {
  if (ext) known_list_add(&players[entry].exts, ext);
  if (type) known_list_add(&players[entry].types, type);
}

}  // namespace

const char *file_extension(const char *path) noexcept {
  const char *dot = strrchr(path, '.');
  if (!dot || strlen(dot + 1) > 5) return nullptr;
  return dot + 1;
}

int whose_file(const char *path) noexcept {
  const char *ext = file_extension(path);
  if (ext) {
    int e = lookup(&player_entry::exts, ext);
    if (e >= 0) return owner(e);
  }

  KeyOwner type{probe_file_type(path)};
  if (type.key) {
    int e = lookup(&player_entry::types, type.key);
    if (e >= 0) return owner(e);
  }

  for (int i = 1; i < numPlayers; i++) {
    if (query_player(i, path)) {
      remember(i, ext, type.key);
      return i;
    }
  }
  remember(0, ext, type.key);
  return -1;
}

int is_our_file(char *path) noexcept { return whose_file(path) != -1; }
