#include "players/probe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "players/process.h"

namespace {

// Whether the MIME test has been decided, and what it found.  Decided once
// for the process; mime_supported is written before inited is set and read
// only after inited was seen set.
std::atomic<int> inited;
int mime_supported;
std::mutex mime_test_lock;  // one test at a time; other probes wait for it

bool exited_zero(int st) noexcept {
  return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Whether the shell's status says that the test itself could not run: the
// shell could not fork (dash then exits with 2), a program or its loader
// could not be run (126, 127), or it was killed (by a signal, which the
// shell reports as a status above 128).  The tool's own "no" is another
// status, 1.
bool could_not_run(int st) noexcept {
  if (!WIFEXITED(st)) return true;
  int code = WEXITSTATUS(st);
  return code == 2 || code == 126 || code == 127 || code > 128;
}

enum class MimeTest { decided, undecided, shortage };

// One run of the fixed command through the shell, its standard output out
// (-1: the host's).  The wait status, -1 when the shell can't be executed,
// -2 when its status was lost (its keeper killed, or another wait of the
// host's took it).
int run_mime_test(int out, bool *shortage) noexcept {
  const char *const argv[] = {"sh", "-c", "file -i /dev/zero", nullptr};
  SpawnOptions opts;
  opts.stdout_fd = out;
  SpawnResult r = spawn("/bin/sh", argv, opts);
  *shortage = r.shortage();
  if (r.error != 0) return -1;
  int st = r.child.wait();
  return st == -1 ? -2 : st;
}

// Whether the host's standard output can take what the test prints: open
// for writing, and not a pipe or socket whose reader is gone.  Where it
// can't, the tool's failure to write would be taken for its "no".
bool host_output_writable() noexcept {
  int fl = fcntl(1, F_GETFL);
  if (fl < 0 || (fl & O_ACCMODE) == O_RDONLY) return false;
  pollfd p{1, POLLOUT, 0};
  return poll(&p, 1, 0) < 0 || !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// Runs the MIME test unless it has been decided.  A test that could not
// run for lack of processes, memory or descriptors, in the plugin or in the
// shell, decides nothing: the next probe runs it again.
MimeTest decide_mime_support() noexcept {
  if (inited.load(std::memory_order_acquire)) return MimeTest::decided;
  std::lock_guard<std::mutex> hold(mime_test_lock);
  if (inited.load(std::memory_order_relaxed)) return MimeTest::decided;
  // The output goes where the host's goes, or nowhere when it can't.
  UniqueFd null;
  if (!host_output_writable()) {
    null.reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null.valid()) return MimeTest::shortage;
  }
  bool shortage;
  int st = run_mime_test(null.get(), &shortage);
  if (shortage) return MimeTest::shortage;
  if (st == -2 || (st != -1 && could_not_run(st))) return MimeTest::undecided;
  // No shell at all (-1): the tool can't be run through it either.
  mime_supported = exited_zero(st);
  inited.store(1, std::memory_order_release);
  return MimeTest::decided;
}

// The MIME mode's "data": application/octet-stream is what the tool says of
// content it doesn't recognise, and of every binary format it knows no MIME
// type for (WavPack, TTA, CAF, SID tunes, ...).  As a key it would hand all
// of them to whichever player claimed the first, or refuse them all for the
// first unknown file that nobody claimed.
bool unknown_mime_type(const char *line, size_t n) noexcept {
  static const char octet[] = "application/octet-stream";
  const size_t len = sizeof octet - 1;
  return n >= len && memcmp(line, octet, len) == 0 &&
         (n == len || line[len] == ';' || line[len] == ' ');
}

}  // namespace

char *type_key_from_output(const char *text, long len, bool mime) noexcept {
  if (len <= 0) return nullptr;  // nothing printed: no key
  const char *nl = static_cast<const char *>(memchr(text, '\n', len));
  size_t n = nl ? static_cast<size_t>(nl - text) : static_cast<size_t>(len);
  // The text ends at its first NUL too, as a C string would.
  n = strnlen(text, n);
  if (n == 4 && memcmp(text, "data", 4) == 0) return nullptr;
  if (mime && unknown_mime_type(text, n)) return nullptr;
  if (!mime && n > 13) n = 13;
  return strndup(text, n);
}

char *probe_file_type(const char *path, bool *shortage) noexcept {
  *shortage = false;
  switch (decide_mime_support()) {
    case MimeTest::decided:
      break;
    case MimeTest::undecided:
      return nullptr;  // in no mode known to be the tool's: no key
    case MimeTest::shortage:
      *shortage = true;
      return nullptr;
  }

  Pipe p;
  if (!make_pipe(p)) {
    *shortage = true;  // out of descriptors
    return nullptr;
  }
  // A path that begins with "-" would be taken for options (with "-C" the
  // tool writes a magic.mgc into the working directory): end the options
  // before such a path.  Any other path goes as it always has.
  const bool dash = path[0] == '-';
  const char *const argv[] = {"file", mime_supported ? "-biL" : "-bL",
                              dash ? "--" : path, dash ? path : nullptr,
                              nullptr};
  SpawnOptions opts;
  opts.search_path = true;
  opts.close_stdin = true;
  opts.stdout_fd = p.write.get();
  SpawnResult r = spawn("file", argv, opts);
  p.write.reset();
  *shortage = r.shortage();
  if (r.error != 0) return nullptr;  // the tool can't run: it printed nothing

  char buf[256];
  ssize_t len;
  do len = read(p.read.get(), buf, sizeof buf);
  while (len < 0 && errno == EINTR);
  p.read.reset();
  r.child.wait();
  return type_key_from_output(buf, len, mime_supported);
}
