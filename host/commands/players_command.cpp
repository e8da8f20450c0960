// vell-host players: the players directory as the plugin sees it, and who
// claims each file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/check/check_runs.h"
#include "host/check/descendants.h"
#include "host/check/script_check.h"
#include "host/commands/cli.h"
#include "host/common/report.h"
#include "players/contract.h"
#include "players/table.h"

namespace vellcli {
namespace {

struct Entry {
  std::string name;
  std::string path;  // empty when too long
  scan_verdict verdict;
  int index = 0;  // its row in the plugin's table; 0: none
};

struct Listing {
  std::vector<Entry> entries;
  int players = 0;
  int width = 0;  // of the longest name
};

bool list_entry(void *ctx, const char *name, const char *path,
                scan_verdict verdict) noexcept {
  auto &l = *static_cast<Listing *>(ctx);
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return true;
  try {
    Entry e{shown(name), path ? path : "", verdict};
    if (verdict == scan_player && l.players < max_players - 1)
      e.index = ++l.players;
    l.width = std::max(l.width, static_cast<int>(e.name.size()));
    l.entries.push_back(std::move(e));
  } catch (...) {
    return false;  // out of memory: the listing ends here
  }
  return true;
}

// Why a player will never claim anything, or "".
std::string unfit(const std::string &path) {
  if (access(path.c_str(), X_OK) != 0)
    return "not executable: its claim queries fail";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";  // run-only: the kernel alone can tell
  char head[4] = {};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  bool script = n >= 2 && head[0] == '#' && head[1] == '!';
  bool elf = n == 4 && memcmp(head, "\177ELF", 4) == 0;
  if (!script && !elf)
    return "neither a #! script nor an ELF program: it can't be executed";
  std::string fault = script_fault(path);
  if (!fault.empty()) return "can't be executed: " + fault;
  return "";
}

std::string what_of(const Entry &e) {
  switch (e.verdict) {
    case scan_not_regular:
      return "skipped: not a regular file";
    case scan_no_status:
      return "skipped: its status can't be read (a dangling link?)";
    case scan_path_too_long:
      return "skipped: its path is over 255 bytes";
    case scan_player:
      break;
  }
  if (e.index == 0) return "skipped: the table is full (31 players)";
  return unfit(e.path);
}

void show_listing(const char *dir, const Listing &l) {
  fprintf(report(), "players directory: %s\n", dir);
  fprintf(report(), "%d player%s, asked in this order:\n", l.players,
          l.players == 1 ? "" : "s");
  for (const Entry &e : l.entries) {
    std::string what = what_of(e);
    std::string row = e.index ? std::to_string(e.index) : "-";
    if (what.empty())
      fprintf(report(), "  %2s  %s\n", row.c_str(), e.name.c_str());
    else
      fprintf(report(), "  %2s  %-*s  %s\n", row.c_str(), l.width,
              e.name.c_str(), what.c_str());
  }
}

bool claims(int status) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a claim query may leave behind a moment after it has answered.
constexpr double leftover_grace = 0.2;

enum class Shown { claimed, none, reader_gone };

// Every player's claim query for file, in table order, and what each left
// running (ended here: we are the subreaper of whatever it started).
// Stops early when nobody reads the report any more.
Shown show_claims(const Listing &l, const std::string &file) {
  struct Answer {
    const Entry *entry;
    std::string how;
    bool yes;
    double seconds;
  };
  std::vector<Answer> answers;
  const Entry *owner = nullptr;
  for (const Entry &e : l.entries) {
    if (e.index == 0) continue;
    if (reader_gone()) return Shown::reader_gone;
    int error = 0;
    auto t0 = std::chrono::steady_clock::now();
    int st = claim_query(e.path.c_str(), file.c_str(), &error);
    double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
            .count();
    std::string fault = st == -1 ? script_fault(e.path) : "";
    std::string how = st != -1 ? describe_status(st)
                               : "can't be executed: " +
                                     (fault.empty() ? strerror(error) : fault);
    std::vector<ProcessInfo> left = end_descendants(leftover_grace);
    if (!left.empty())
      how += "; left running, killed: " + shown(describe(left));
    answers.push_back({&e, how, claims(st), took});
    if (claims(st) && !owner) owner = &e;
  }
  fprintf(report(), "\n%s: ", shown(file).c_str());
  if (owner)
    fprintf(report(), "claimed by %d %s\n", owner->index, owner->name.c_str());
  else
    fprintf(report(), "no player claims it\n");
  for (const Answer &a : answers) {
    const char *verdict = !a.yes             ? "no"
                          : a.entry == owner ? "claims"
                                             : "would claim";
    fprintf(report(), "  %2d  %-*s  %.3f s  %s (%s)\n", a.entry->index, l.width,
            a.entry->name.c_str(), a.seconds, verdict, a.how.c_str());
  }
  if (fflush(report()) != 0 || ferror(report())) return Shown::reader_gone;
  return owner ? Shown::claimed : Shown::none;
}

}  // namespace

int players_command(const std::string &dir,
                    const std::vector<std::string> &files) {
  Listing l;
  if (!scan_players(dir.c_str(), list_entry, &l)) {
    fprintf(stderr, "vell-host: can't open the players directory %s: %s\n",
            dir.c_str(), strerror(errno));
    return exit_unavailable;
  }
  show_listing(dir.c_str(), l);
  fflush(report());
  // Whatever a claim query starts comes back to us once it has answered.
  if (!files.empty()) become_subreaper();
  int status = exit_ok;
  for (const std::string &file : files) {
    Shown s = show_claims(l, file);
    if (s == Shown::reader_gone) return exit_start_failed;
    if (s == Shown::none) status = exit_failed;
  }
  return status;
}

}  // namespace vellcli
