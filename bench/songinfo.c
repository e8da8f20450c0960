/* A player that answers songInfo queries: claims every file and, unless its
 * own file name begins with "plain", says "songinfo" on its info channel in
 * the claim.  Its songInfo query of a file whose name holds "hang" never
 * ends; of any other it tells a length and two tag fields and exits. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void log_run(void);

static void say(const char *text) {
  const char *v = getenv("VELL_INFO_FD");
  if (!v) return;
  ssize_t n = write(atoi(v), text, strlen(text));
  (void)n;
}

int main(int argc, char **argv) {
  log_run();
  if (argc < 3) return 1;
  const char *name = strrchr(argv[0], '/');
  name = name ? name + 1 : argv[0];
  if (strcmp(argv[1], "isOurFile") == 0) {
    if (strncmp(name, "plain", 5) != 0) say("songinfo\n");
    return 0;
  }
  if (strcmp(argv[1], "songInfo") != 0) return 1;
  if (strstr(argv[2], "hang"))
    for (;;) pause();
  say("length 215000\ntag artist Artist\ntag title Title\n");
  return 0;
}
