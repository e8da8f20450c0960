// type_key_from_output on anything the tool might print.  The first input
// byte chooses the mode (bit 0: MIME) and, with bit 1, a failed read; the
// rest is the tool's output, in a buffer of exactly its size so that a
// read past it is caught.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "players/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool mime = data[0] & 1;
  const bool failed_read = data[0] & 2;
  std::vector<char> text(data + 1, data + size);
  const long len = failed_read ? -1 : static_cast<long>(text.size());
  char *raw = type_key_from_output(text.data(), len, mime);

  if (len <= 0) {
    FUZZ_CHECK(raw == nullptr);  // nothing printed: no key
    return 0;
  }
  // The first line, as far as a C string reaches.
  std::string line(text.begin(), text.end());
  line = line.substr(0, line.find('\n'));
  line = line.substr(0, strnlen(line.c_str(), line.size()));
  if (line == "data") {
    FUZZ_CHECK(raw == nullptr);
    return 0;
  }
  const std::string octet = "application/octet-stream";
  if (mime && line.compare(0, octet.size(), octet) == 0 &&
      (line.size() == octet.size() || line[octet.size()] == ';' ||
       line[octet.size()] == ' ')) {
    FUZZ_CHECK(raw == nullptr);
    return 0;
  }
  if (!raw) return 0;  // out of memory
  std::string key(raw);
  free(raw);
  FUZZ_CHECK(key.find('\n') == std::string::npos);
  FUZZ_CHECK(key != "data");
  FUZZ_CHECK(mime || key.size() <= 13);
  FUZZ_CHECK(key == (mime ? line : line.substr(0, 13)));
  return 0;
}
