/* A player that claims nothing: every claim query ends with status 1. */
void log_run(void);

int main(void) {
  log_run();
  return 1;
}
