// file_extension on any path: the text after the path's last ".", when
// that is at most 5 bytes, pointing into the path itself.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/check.h"
#include "players/owner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);
  std::string copy(bytes, strnlen(bytes, size));
  const char *path = copy.c_str();
  const char *end = path + copy.size();
  const char *ext = file_extension(path);

  const char *dot = strrchr(path, '.');
  if (!dot || end - (dot + 1) > 5) {
    FUZZ_CHECK(ext == nullptr);
    return 0;
  }
  FUZZ_CHECK(ext == dot + 1);
  FUZZ_CHECK(strlen(ext) <= 5);
  FUZZ_CHECK(ext + strlen(ext) == end);  // a suffix of the path
  FUZZ_CHECK(strchr(ext, '.') == nullptr);
  return 0;
}
