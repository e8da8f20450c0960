#include "players/owner.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>

#include "players/contract.h"
#include "players/probe.h"
#include "players/process.h"
#include "players/table.h"
#include "plugin/vell.h"

namespace {

// Frees the probe's key when resolution is done with it.
struct KeyOwner {
  char *key;
  ~KeyOwner() { free(key); }
};

// The entry whose list (types or exts) holds key, or -1.  Takes no lock:
// a cached answer never waits for another thread's probe or queries.
int lookup(known_list_head player_entry::*list, const char *key) noexcept {
  uint64_t head = key_head(key);
  for (int i = 0, n = players_counted(); i < n; i++)
    if (known_list_has(players[i].*list, key, head)) return i;
  return -1;
}

// Entry 0 is never an owner.
int owner(int entry) noexcept { return entry > 0 ? entry : -1; }

// Two threads may have resolved the same new key at once: the one that
// comes second finds it cached and adds nothing, so that a key stands in
// one entry's list at most.
void remember_key(known_list_head player_entry::*list, int entry,
                  const char *key) noexcept {
  if (key && lookup(list, key) < 0) known_list_add(players[entry].*list, key);
}

void remember(int entry, const char *ext, const char *type) noexcept {
  std::lock_guard<std::mutex> hold(known_list_lock);
  remember_key(&player_entry::exts, entry, ext);
  remember_key(&player_entry::types, entry, type);
}

// Whether the file at path can be judged by its content: a regular file
// (links followed), not empty, that can be read.  A player's refusal of
// anything else (an empty placeholder, a directory named song.flac, a
// dangling link, a file without read permission) says nothing about the
// files that share its extension or its type key.
bool judgeable(const char *path) noexcept {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
    return false;
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return fd.valid();
}

int unanswered_call(bool *unanswered) noexcept {
  if (unanswered) *unanswered = true;
  return -1;
}

}  // namespace

const char *file_extension(const char *path) noexcept {
  const char *dot = strrchr(path, '.');
  if (!dot || strlen(dot + 1) > 5) return nullptr;
  return dot + 1;
}

int whose_file(const char *path, bool *unanswered) noexcept {
  if (unanswered) *unanswered = false;
  const char *ext = file_extension(path);
  // An extension that a player owns answers at once.  One that no player
  // claimed was judged by one file: a corrupt or misnamed file, or one
  // that no installed player reads, must not refuse every later file of
  // that name, so the content has its say.
  bool ext_refused = false;
  if (ext) {
    int e = lookup(&player_entry::exts, ext);
    if (e > 0) return e;
    ext_refused = e == 0;
  }

  bool shortage;
  KeyOwner type{probe_file_type(path, &shortage)};
  if (shortage) return unanswered_call(unanswered);
  if (type.key) {
    int e = lookup(&player_entry::types, type.key);
    if (e >= 0) return owner(e);
  } else if (ext_refused) {
    return -1;  // nothing says otherwise than the extension's refusal
  }

  for (int i = 1, n = players_counted(); i < n; i++) {
    switch (query_player(i, path)) {
      case Claim::claimed:
        remember(i, ext, type.key);
        return i;
      case Claim::refused:
        break;
      case Claim::unasked:
        // This player might have claimed it: no answer can be given, and
        // none is remembered.
        return unanswered_call(unanswered);
    }
  }
  if (judgeable(path)) remember(0, ext, type.key);
  return -1;
}

int cached_owner(const char *path) noexcept {
  const char *ext = file_extension(path);
  return ext ? owner(lookup(&player_entry::exts, ext)) : -1;
}

int is_our_file(char *path) noexcept { return whose_file(path) != -1; }
