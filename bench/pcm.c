/* A player that claims every file and plays what the file's name asks for:
 *   fast-N.pcm  N bytes of silence as fast as the pipe takes them, then exit
 *   endless.pcm silence as fast as the pipe takes it, until the pipe breaks
 *   block.pcm   one 2048-byte block in one write, then wait to be killed
 *   short.pcm   one and a half blocks, then exit
 *   silent.pcm  nothing: neither writes nor exits
 * A name that begins with "talk-" plays as the rest of it, and first tells
 * the plugin on its info channel that it seeks, a length and a title (and,
 * started at an offset, that it starts there). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void log_run(void);

static char buf[65536];

static int write_all(const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(1, p, n);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static int stream(long long n) {
  while (n < 0 || n > 0) {
    size_t chunk = n < 0 || n > (long long)sizeof buf ? sizeof buf : (size_t)n;
    if (write_all(buf, chunk) != 0) return 1;
    if (n > 0) n -= (long long)chunk;
  }
  return 0;
}

int main(int argc, char **argv) {
  log_run();
  if (argc < 3) return 1;
  if (strcmp(argv[1], "isOurFile") == 0) return 0;
  if (strcmp(argv[1], "play") != 0) return 1;
  const char *name = strrchr(argv[2], '/');
  name = name ? name + 1 : argv[2];
  if (strncmp(name, "talk-", 5) == 0) {
    const char *fd = getenv("VELL_INFO_FD");
    const char *start = getenv("VELL_START_MS");
    char said[128];
    int n = snprintf(said, sizeof said,
                     "seekable\nlength 600000\ntitle Bench - Talk\n");
    if (start)
      n += snprintf(said + n, sizeof said - (size_t)n, "start %s\n", start);
    if (fd) (void)!write(atoi(fd), said, (size_t)n);
    name += 5;
  }
  if (strncmp(name, "fast-", 5) == 0) return stream(atoll(name + 5));
  if (strncmp(name, "endless", 7) == 0) return stream(-1);
  if (strncmp(name, "block", 5) == 0) {
    if (write_all(buf, 2048) != 0) return 1;
    for (;;) pause();
  }
  if (strncmp(name, "short", 5) == 0) return write_all(buf, 3072) != 0;
  if (strncmp(name, "silent", 6) == 0)
    for (;;) pause();
  return 1;
}
