// title_from_path on any path: the title is the path's last component up
// to its last ".", and never holds a "/".
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/check.h"
#include "plugin/vell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The host's paths are C strings: one ends at its first NUL.
  const char *bytes = reinterpret_cast<const char *>(data);
  std::string path(bytes, strnlen(bytes, size));
  char *raw = title_from_path(path.c_str());
  if (!raw) return 0;  // out of memory
  std::string title(raw);
  free(raw);

  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  FUZZ_CHECK(title.find('/') == std::string::npos);
  FUZZ_CHECK(name.compare(0, title.size(), title) == 0);
  if (title.size() < name.size()) {
    // Cut at a ".", and at the last one.
    FUZZ_CHECK(name[title.size()] == '.');
    FUZZ_CHECK(name.find('.', title.size() + 1) == std::string::npos);
  } else {
    FUZZ_CHECK(name.find('.') == std::string::npos);
  }
  return 0;
}
