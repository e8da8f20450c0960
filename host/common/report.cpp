#include "host/common/report.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vellcli {
namespace {

int saved_fd = 1;
FILE *saved_file = stdout;

// Descriptor 1 is closed: it points at standard error like the moved one
// would, so that no descriptor we open later takes its number, and the
// reports go nowhere.
void no_stdout() {
  saved_fd = -1;
  dup2(2, 1);
  if (FILE *f = fopen("/dev/null", "we")) saved_file = f;
}

}  // namespace

void reserve_stdout() {
  int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    if (errno == EBADF) no_stdout();
    return;
  }
  FILE *f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    return;
  }
  fflush(stdout);
  if (dup2(2, 1) < 0) {
    fclose(f);
    return;
  }
  saved_fd = fd;
  saved_file = f;
}

void plugin_stdout(bool shown) {
  if (shown) return;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, 1);
  close(null);
}

std::string shown(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// A pipe whose read end is closed polls as an error; a file, a terminal or
// a pipe with a reader doesn't.
bool reader_gone() {
  if (saved_fd < 0) return false;
  pollfd p{saved_fd, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

FILE *report() { return saved_file; }
int report_fd() { return saved_fd; }

}  // namespace vellcli
