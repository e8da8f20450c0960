#include "players/table.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "plugin/vell.h"

player_entry players[max_players];
int numPlayers;

void known_list_add(known_list **list, const char *str) noexcept {
  // The copy lives right behind its node: a walk touches one block a key.
  size_t size = strlen(str) + 1;
  auto *node = static_cast<known_list *>(malloc(sizeof(known_list) + size));
  if (!node) return;
  node->next = *list;
  node->str = reinterpret_cast<char *>(node + 1);
  memcpy(node->str, str, size);
  node->head = key_head(str);
  *list = node;
}

uint64_t key_head(const char *str) noexcept {
  uint64_t head = 0;
  memcpy(&head, str, strnlen(str, sizeof head));
  return head;
}

bool known_list_has(const known_list *list, const char *str,
                    uint64_t head) noexcept {
  for (; list; list = list->next)
    if (list->head == head && strcmp(list->str, str) == 0) return true;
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

// Host thread, once, before any other call.
void init() noexcept {
  players[0] = player_entry{nullptr, nullptr, nullptr};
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
    players[numPlayers++] = player_entry{program, nullptr, nullptr};
  }
}
