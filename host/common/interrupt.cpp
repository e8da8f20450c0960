#include "host/common/interrupt.h"

#include <pthread.h>

#include <atomic>

namespace vellcli {
namespace {

std::atomic<int> stop_requested;
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler needs a lock-free flag");

void on_interrupt(int) { stop_requested.store(1); }

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void catch_interrupts() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // Not SA_RESTART: the main loop's sleep should end early and notice.
  // SIGHUP: the terminal has gone (a closed window, a dropped ssh link);
  // the run ends as for Ctrl-C, its WAV file complete.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool interrupted() { return stop_requested.load() != 0; }

InterruptsBlocked::InterruptsBlocked() {
  sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

InterruptsBlocked::~InterruptsBlocked() {
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace vellcli
