/* A player program for tests.  Records how it was started in files named
 * after its command (argv[1]) in the working directory, then answers:
 *   <cmd>.argv   the argument vector, each element followed by a NUL
 *   <cmd>.info   "key value" lines: pid, pgid, sid, stdin, fd N TARGET,
 *                sigign, sigblk, and env NAME VALUE for VELL_PLAYERS_DIR,
 *                RECORD_MARK, VELL_INFO_FD and VELL_START_MS ("-" when
 *                unset)
 * A claim query exits with the status in $RECORD_CLAIM_STATUS (default 0);
 * a play launch writes $RECORD_PLAY_BYTES bytes (default 0) of a known
 * pattern (byte i is i * 7) in writes of $RECORD_PLAY_PIECE bytes (default
 * 4096), $RECORD_PLAY_DELAY_US microseconds apart, and exits.
 *
 * On the info channel, before its PCM, a play launch writes the text of
 * $RECORD_INFO as it is, after "seekable" when $RECORD_SEEK is set;
 * started at an offset, it then starts the pattern there ("exact"), or at
 * the offset rounded down to $RECORD_SEEK_ROUND_MS and says so ("round"),
 * or that much after the offset and says so ("late"), or ignores the
 * offset and says nothing ("ignore").  With $RECORD_INFO_CLOSE set it
 * closes the channel once it has spoken.  With either of the first two set,
 * each start appends its offset to starts.log.
 *
 * With $RECORD_SONGINFO set, a claim query says "songinfo" on its info
 * channel; a songInfo query writes the text of $RECORD_INFO there and
 * exits 0. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void record(const char *cmd, int argc, char **argv) {
  char name[64];
  snprintf(name, sizeof name, "%s.argv", cmd);
  FILE *f = fopen(name, "w");
  if (!f) _exit(120);
  for (int i = 0; i < argc; i++) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
  fclose(f);

  /* Look at descriptor 0 before fopen can take it. */
  struct stat st0;
  int stdin_open = fstat(0, &st0) == 0;
  snprintf(name, sizeof name, "%s.info", cmd);
  f = fopen(name, "w");
  if (!f) _exit(121);
  fprintf(f, "pid %d\npgid %d\nsid %d\n", (int)getpid(), (int)getpgrp(),
          (int)getsid(0));
  if (stdin_open)
    fprintf(f, "stdin %lu:%lu\n", (unsigned long)st0.st_dev,
            (unsigned long)st0.st_ino);
  else
    fprintf(f, "stdin closed\n");
  int own = fileno(f);
  DIR *d = opendir("/proc/self/fd");
  int dfd = d ? dirfd(d) : -1;
  struct dirent *e;
  while (d && (e = readdir(d))) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd == own || fd == dfd || fd == 0) continue;
    char link[64], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    fprintf(f, "fd %d %s\n", fd, target);
  }
  if (d) closedir(d);
  FILE *status = fopen("/proc/self/status", "r");
  char line[256];
  while (status && fgets(line, sizeof line, status)) {
    unsigned long long mask;
    if (sscanf(line, "SigIgn: %llx", &mask) == 1)
      fprintf(f, "sigign %llx\n", mask);
    if (sscanf(line, "SigBlk: %llx", &mask) == 1)
      fprintf(f, "sigblk %llx\n", mask);
  }
  if (status) fclose(status);
  const char *vars[] = {"VELL_PLAYERS_DIR", "RECORD_MARK", "VELL_INFO_FD",
                        "VELL_START_MS"};
  for (int i = 0; i < 4; i++) {
    const char *v = getenv(vars[i]);
    fprintf(f, "env %s %s\n", vars[i], v ? v : "-");
  }
  fclose(f);
}

static void say(int fd, const char *text) {
  if (fd >= 0 && text) (void)!write(fd, text, strlen(text));
}

/* Speaks on the info channel; returns the byte of the pattern to start at. */
static long speak(void) {
  const char *v = getenv("VELL_INFO_FD");
  int fd = v ? atoi(v) : -1;
  const char *seek = getenv("RECORD_SEEK");
  /* Before the length: a host offers seeking once it knows the length. */
  if (seek) say(fd, "seekable\n");
  say(fd, getenv("RECORD_INFO"));
  const char *s = getenv("VELL_START_MS");
  long ms = s ? atol(s) : 0;
  FILE *log = seek || getenv("RECORD_INFO") ? fopen("starts.log", "a") : NULL;
  if (log) {
    fprintf(log, "%ld\n", ms);
    fclose(log);
  }
  if (getenv("RECORD_INFO_CLOSE") && fd >= 0) close(fd);
  if (!seek) return 0;
  if (strcmp(seek, "ignore") == 0) return 0;
  const char *r = getenv("RECORD_SEEK_ROUND_MS");
  long round = r ? atol(r) : 1000;
  if (strcmp(seek, "round") == 0 && round > 0) ms = ms / round * round;
  if (strcmp(seek, "late") == 0 && s) ms += round;
  char line[64];
  snprintf(line, sizeof line, "start %ld\n", ms);
  if (s) say(fd, line);
  return ms * 44100 / 1000 * 4;
}

int main(int argc, char **argv) {
  const char *cmd = argc > 1 ? argv[1] : "none";
  record(cmd, argc, argv);
  if (strcmp(cmd, "play") == 0) {
    const char *b = getenv("RECORD_PLAY_BYTES");
    const char *p = getenv("RECORD_PLAY_PIECE");
    const char *d = getenv("RECORD_PLAY_DELAY_US");
    long n = b ? atol(b) : 0;
    long piece = p ? atol(p) : 4096;
    long delay = d ? atol(d) : 0;
    unsigned char buf[4096];
    if (piece <= 0 || piece > (long)sizeof buf) piece = sizeof buf;
    for (long done = speak(); done < n;) {
      long k = n - done < piece ? n - done : piece;
      for (long i = 0; i < k; i++) buf[i] = (unsigned char)((done + i) * 7);
      ssize_t w = write(1, buf, k);
      if (w <= 0) return 1;
      done += w;
      if (delay) usleep(delay);
    }
    return 0;
  }
  const char *v = getenv("VELL_INFO_FD");
  int fd = v ? atoi(v) : -1;
  if (strcmp(cmd, "songInfo") == 0) {
    say(fd, getenv("RECORD_INFO"));
    return 0;
  }
  if (getenv("RECORD_SONGINFO")) say(fd, "songinfo\n");
  const char *s = getenv("RECORD_CLAIM_STATUS");
  return s ? atoi(s) : 0;
}
