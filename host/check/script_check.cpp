/*
 * Reads the first 256 bytes of a file and turns what its #! line gets wrong into a phrase for a
 * message; a file that can't be opened gives "" too.
 */
#include "host/check/script_check.h"

#include <fcntl.h>
#include <unistd.h>

#include "players/process.h"

namespace vellcli {

std::string script_fault(const std::string &path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "";
  char head[256];
  ssize_t n = read(fd.get(), head, sizeof head);
  // A failed read (-1) also ends here, so n - 2 below can't go negative.
  if (n < 2 || head[0] != '#' || head[1] != '!') return "";
  std::string line(head + 2, static_cast<size_t>(n - 2));
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r')
    return "its lines end in CR LF (DOS line ends): the system looks for an "
           "interpreter whose name ends in a carriage return";
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "its #! line names no interpreter";
  // " /bin/sh -e" has start 1 and a blank at 8, so 7 characters are taken.
  std::string interpreter =
      line.substr(start, line.find_first_of(" \t", start) - start);
  if (access(interpreter.c_str(), X_OK) != 0)
    return "its interpreter " + interpreter + " is missing or can't be run";
  return "";
}

}  // namespace vellcli
