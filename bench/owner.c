/* A player that claims the files whose extension begins with its own file
 * name: players/p07 claims x.p07a to x.p07h, and nothing else. */
#include <string.h>

void log_run(void);

int main(int argc, char **argv) {
  log_run();
  if (argc < 3 || strcmp(argv[1], "isOurFile") != 0) return 1;
  const char *name = strrchr(argv[0], '/');
  name = name ? name + 1 : argv[0];
  const char *dot = strrchr(argv[2], '.');
  if (!dot) return 1;
  return strncmp(dot + 1, name, strlen(name)) == 0 ? 0 : 1;
}
