/* Stands in for the `file` tool, first on PATH: it prints its last argument
 * and a newline, so that every path gets a type key of its own.  The MIME
 * test ("file -i /dev/zero") succeeds quietly, keeping the table clean. */
#include <string.h>
#include <unistd.h>

void log_run(void);

int main(int argc, char **argv) {
  log_run();
  if (argc >= 2 && strcmp(argv[1], "-i") == 0) return 0;
  const char *arg = argc > 1 ? argv[argc - 1] : "";
  char line[4096];
  size_t n = strlen(arg);
  if (n > sizeof line - 1) n = sizeof line - 1;
  memcpy(line, arg, n);
  line[n++] = '\n';
  ssize_t w = write(1, line, n);
  return w == (ssize_t)n ? 0 : 1;
}
