#include "players/probe.h"

#include <errno.h>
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

// Runs the MIME test unless it has been decided.  False when it could not
// be run for lack of processes or memory: it is not decided then, and the
// next probe runs it again.
bool decide_mime_support() noexcept {
  if (inited.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> hold(mime_test_lock);
  if (inited.load(std::memory_order_relaxed)) return true;
  // The fixed command, through the shell, with its output going where the
  // host's goes.
  const char *const argv[] = {"sh", "-c", "file -i /dev/zero", nullptr};
  SpawnResult r = spawn("/bin/sh", argv, SpawnOptions{});
  if (r.shortage()) return false;
  int st = r.error == 0 ? r.child.wait() : -1;
  mime_supported = st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  inited.store(1, std::memory_order_release);
  return true;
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
  if (!decide_mime_support()) {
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
