#include "players/table.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "plugin/vell.h"

player_entry players[max_players];
int numPlayers;
std::mutex known_list_lock;

void known_list_add(known_list_head &list, const char *str) noexcept {
  // The copy lives right behind its node: a walk touches one block a key.
  size_t size = strlen(str) + 1;
  auto *node = static_cast<known_list *>(malloc(sizeof(known_list) + size));
  if (!node) return;
  node->next = list.load(std::memory_order_relaxed);
  node->str = reinterpret_cast<char *>(node + 1);
  memcpy(node->str, str, size);
  node->head = key_head(str);
  list.store(node, std::memory_order_release);
}

uint64_t key_head(const char *str) noexcept {
  uint64_t head = 0;
  memcpy(&head, str, strnlen(str, sizeof head));
  return head;
}

bool known_list_has(const known_list_head &list, const char *str,
                    uint64_t head) noexcept {
  for (const known_list *n = list.load(std::memory_order_acquire); n;
       n = n->next)
    if (n->head == head && strcmp(n->str, str) == 0) return true;
  return false;
}

namespace {

// Owns the directory stream for the scan.
struct DirCloser {
  DIR *dir;
  ~DirCloser() {
    if (dir) closedir(dir);
  }
};

scan_verdict judge_entry(const char *path) noexcept {
  struct stat st;
  if (stat(path, &st) != 0) return scan_no_status;
  if ((st.st_mode & S_IFMT) != S_IFREG) return scan_not_regular;
  return scan_player;
}

// Appends a row for each player until the table is full: the surplus
// files are not players.
bool add_row(void *, const char *, const char *path,
             scan_verdict verdict) noexcept {
  if (verdict == scan_player)
    if (char *program = strdup(path)) {
      player_entry &row = players[numPlayers];
      row.program = program;
      row.types = nullptr;
      row.exts = nullptr;
      row.songinfo = false;
      // Counted only once whole: a host thread that asks during init
      // never meets a row without its program.
      __atomic_store_n(&numPlayers, numPlayers + 1, __ATOMIC_RELEASE);
    }
  return numPlayers < max_players;
}

}  // namespace

bool scan_players(const char *dir, scan_visit visit, void *ctx) noexcept {
  DirCloser d{opendir(dir)};
  if (!d.dir) return false;
  char path[256];
  while (struct dirent *e = readdir(d.dir)) {
    int n = snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    // A path that doesn't fit would name some other file: skip it.
    bool fits = n >= 0 && static_cast<size_t>(n) < sizeof path;
    bool go_on = fits ? visit(ctx, e->d_name, path, judge_entry(path))
                      : visit(ctx, e->d_name, nullptr, scan_path_too_long);
    if (!go_on) break;
  }
  return true;
}

// Host thread, once, before any other call: the rows it makes are read
// without a lock afterwards.
void init() noexcept {
  players[0].program = nullptr;
  players[0].types = nullptr;
  players[0].exts = nullptr;
  players[0].songinfo = false;
  __atomic_store_n(&numPlayers, 1, __ATOMIC_RELEASE);
  scan_players(players_dir, add_row, nullptr);
}
