#include "host/report.h"

#include <fcntl.h>
#include <unistd.h>

namespace vellcli {
namespace {

int saved_fd = 1;
FILE *saved_file = stdout;

}  // namespace

void reserve_stdout() {
  int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return;  // no standard output at all: nothing to protect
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

FILE *report() { return saved_file; }
int report_fd() { return saved_fd; }

}  // namespace vellcli
