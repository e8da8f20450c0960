// The player table: one row per player program found by init(), and the
// caches of which extensions and file types each row owns.  Row 0 is the
// refusal entry: it holds no program, only what no player claimed.
//
// The host calls in from several threads at once.  The table's rows are made
// by init() before any other call and never change; the lists only grow, and
// a walk takes no lock: a node is whole before the list's head points at it,
// and its link never changes after.  Additions take known_list_lock, so that
// two threads adding at once lose nothing.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

// A singly linked list of owned strings.  New strings go to the front;
// nothing is ever removed, the lists live as long as the process.
struct known_list {
  known_list *next;  // set before the node is published, never changed
  char *str;
  uint64_t head;  // key_head(str): most keys differ there
};

// The front of a list: readers load it with acquire, writers store it with
// release while they hold known_list_lock.
using known_list_head = std::atomic<known_list *>;

struct player_entry {
  char *program;  // full path of the program; nullptr in row 0
  known_list_head types;
  known_list_head exts;
  // The player said in a claim query that it answers songInfo queries.
  // Set by any host thread, never cleared.
  std::atomic<bool> songinfo;
};

constexpr int max_players = 32;  // rows, row 0 included

extern player_entry players[max_players];
extern int numPlayers;

// numPlayers as a host thread may read it while init still runs: init
// counts a row only once it is whole.
inline int players_counted() noexcept {
  return __atomic_load_n(&numPlayers, __ATOMIC_ACQUIRE);
}

// The players directory, fixed when the library is built.
extern const char players_dir[];

// What the scan makes of one entry of a players directory.
enum scan_verdict {
  scan_player,         // a regular file, links followed: a player
  scan_not_regular,    // a directory, device, FIFO or socket
  scan_no_status,      // its status can't be read (a dangling link)
  scan_path_too_long,  // the full path doesn't fit 255 bytes
};

// Told of each entry, with its full path (nullptr when too long); returns
// false to end the scan.
using scan_visit = bool (*)(void *ctx, const char *name, const char *path,
                            scan_verdict verdict) noexcept;

// Walks dir in the order the directory lists it, unsorted, as init does.
// False when the directory can't be opened.
bool scan_players(const char *dir, scan_visit visit, void *ctx) noexcept;

// Held by every thread that adds to a list.
extern std::mutex known_list_lock;

// Puts an owned copy of str at the front of list; the caller holds
// known_list_lock.  Silently does nothing when memory is exhausted: the
// answer is then just not remembered.
void known_list_add(known_list_head &list, const char *str) noexcept;

// The first 8 bytes of a key, zero-padded, as one word: a walk tells keys
// that differ there apart with one comparison each.
uint64_t key_head(const char *str) noexcept;

// Whether list holds exactly str, whose key_head is head.  Takes no lock.
bool known_list_has(const known_list_head &list, const char *str,
                    uint64_t head) noexcept;
