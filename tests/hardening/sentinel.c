/* A bystander in the host's process group.  It catches every signal that
   can be caught and writes the number of each one it gets to its standard
   output, one per line, and exits with status 0 when its standard input
   closes.  Signals that can't be caught (SIGKILL, SIGSTOP) show as its
   death or as a wait status other than a normal exit. */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static void note(int sig) {
  char line[8];
  int n = 0;
  if (sig >= 10) line[n++] = (char)('0' + sig / 10);
  line[n++] = (char)('0' + sig % 10);
  line[n++] = '\n';
  int saved = errno;
  (void)!write(1, line, (size_t)n);
  errno = saved;
}

int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = note;
  sigfillset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &sa, NULL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  (void)!write(1, "ready\n", 6);

  char c;
  for (;;) {
    ssize_t r = read(0, &c, 1);
    if (r == 0) return 0;
    if (r < 0 && errno != EINTR) return 1;
  }
}
