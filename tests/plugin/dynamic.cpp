/*
 * Runs nm and readelf on a shared object and parses the text they print into lists of names, in
 * the order printed. The library's path goes into a shell command between single quotes.
 */
#include "tests/plugin/dynamic.h"

#include <stdio.h>

#include <sstream>

#include "tests/support/fixture.h"

namespace vtest {

std::optional<std::vector<std::string>> exported_names(const std::string &lib) {
  std::string cmd = std::string(NM) + " -D --defined-only '" + lib + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::vector<std::string> names;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    // The name follows the last space: "0000000000001139 T foo" gives "foo".
    std::string n = s.substr(s.rfind(' ') + 1);
    if (n != "_init" && n != "_fini" && n.rfind("_edata", 0) != 0 &&
        n != "_end" && n != "__bss_start")
      names.push_back(n);
  }
  // Whether nm failed is known only here, so names already read are dropped then.
  if (pclose(p) != 0) return std::nullopt;
  return names;
}

std::vector<std::string> needed_libraries(const std::string &lib) {
  std::istringstream in(output_of(std::string(READELF) + " -d '" + lib + "'"));
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    size_t open = line.find('['), close = line.find(']');
    // "[libc.so.6]" gives "libc.so.6".
    if (open < close && close != std::string::npos)
      names.push_back(line.substr(open + 1, close - open - 1));
  }
  return names;
}

}  // namespace vtest
