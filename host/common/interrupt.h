// Ctrl-C, SIGTERM and SIGHUP.  The handler only raises a flag; the main
// loop sees it, stops the plugin and completes the output.
#pragma once

#include <signal.h>

namespace vellcli {

// Host thread, before playback starts.
void catch_interrupts();
// Any thread.
bool interrupted();

// Blocks the three signals in the calling thread while it lives.  Threads
// started meanwhile (the plugin's pump) inherit the mask and never take
// them, so they always reach the main thread and cut its waits short.
class InterruptsBlocked {
 public:
  InterruptsBlocked();
  ~InterruptsBlocked();
  InterruptsBlocked(const InterruptsBlocked &) = delete;
  InterruptsBlocked &operator=(const InterruptsBlocked &) = delete;

 private:
  sigset_t old_;
};

}  // namespace vellcli
