// The one check the fuzz targets make: a property that fails aborts, which
// the fuzzer reports as a crash with the input that caused it.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(cond)                                                \
  do {                                                                  \
    if (!(cond)) {                                                      \
      fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, \
              __LINE__);                                                \
      abort();                                                          \
    }                                                                   \
  } while (0)
