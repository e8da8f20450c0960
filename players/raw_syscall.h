// System calls that leave errno alone, for code that runs in a process
// sharing the host's memory but not its thread: there, errno is the host
// thread's, and writing it would change what the host thread sees.  Each
// returns the kernel's result, a negative errno on failure.
#pragma once

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)

__attribute__((always_inline)) static inline long raw_syscall(
    long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
    long f = 0) {
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  long ret;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return ret;
}

#elif defined(__aarch64__)

__attribute__((always_inline)) static inline long raw_syscall(
    long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
    long f = 0) {
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  register long x5 __asm__("x5") = f;
  __asm__ volatile("svc 0"
                   : "+r"(x0)
                   : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
                   : "memory");
  return x0;
}

#else

// Elsewhere the C library's wrapper, which sets errno on failure: there a
// keeper's futex wait that returns early (the word had changed already)
// may change the host thread's errno.
__attribute__((always_inline)) static inline long raw_syscall(
    long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
    long f = 0) {
  long r = syscall(n, a, b, c, d, e, f);
  return r == -1 ? -errno : r;
}

#endif
