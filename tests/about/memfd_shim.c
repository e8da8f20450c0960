/* Stands in for the C library's memfd_create in a test host, in front of
   it: with VELL_TEST_MEMFD_ERRNO=n in the environment the call fails with
   errno n, as on a system out of memory or without memfd; with
   VELL_TEST_MEMFD_FILE=path it hands out a descriptor of that file instead,
   whatever is written to it; otherwise it is the C library's.  Built with
   MEMFD_ERRNO, it fails with that errno when the environment says nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

int memfd_create(const char *name, unsigned flags) {
  const char *fail = getenv("VELL_TEST_MEMFD_ERRNO");
  const char *file = getenv("VELL_TEST_MEMFD_FILE");
#ifdef MEMFD_ERRNO
  if (!fail && !file) {
    errno = MEMFD_ERRNO;
    return -1;
  }
#endif
  if (fail) {
    errno = atoi(fail);
    return -1;
  }
  if (file) return open(file, O_RDWR | O_CLOEXEC);
  int (*real)(const char *, unsigned) =
      (int (*)(const char *, unsigned))dlsym(RTLD_NEXT, "memfd_create");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(name, flags);
}
