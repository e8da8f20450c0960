/* Shared by the benchmark's programs: when VELL_BENCH_RUNLOG names a file,
 * each run appends one byte to it, so that the benchmark can tell whether a
 * program ran at all.  Unset, it costs one getenv. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

void log_run(void) {
  const char *path = getenv("VELL_BENCH_RUNLOG");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = write(fd, "x", 1);
  (void)n;
  close(fd);
}
