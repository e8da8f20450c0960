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

}  // namespace

// Host thread, once, before any other call: the rows it makes are read
// without a lock afterwards.
void init() noexcept {
  players[0].program = nullptr;
  players[0].types = nullptr;
  players[0].exts = nullptr;
  numPlayers = 1;

  DirCloser d{opendir(players_dir)};
  if (!d.dir) return;
  char path[256];
  while (struct dirent *e = readdir(d.dir)) {
    // The table is full: the surplus files are not players.
    if (numPlayers == max_players) break;
    int n = snprintf(path, sizeof path, "%s/%s", players_dir, e->d_name);
    // A path that doesn't fit would name some other file: skip it.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    struct stat st;
    if (stat(path, &st) != 0) continue;
    if ((st.st_mode & S_IFMT) != S_IFREG) continue;
    char *program = strdup(path);
    if (!program) continue;
    player_entry &row = players[numPlayers++];
    row.program = program;
    row.types = nullptr;
    row.exts = nullptr;
  }
}
