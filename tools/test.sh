#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the whole test suite: plain,
# under AddressSanitizer + UndefinedBehaviorSanitizer, and under
# ThreadSanitizer; then the fuzzers for a bounded time.
#   tools/test.sh [PRESET...]     (default: default asan tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan)
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
if [ -x fuzz/run.sh ] && [ $# -eq 0 ]; then
  echo "=== fuzz"
  fuzz/run.sh "${VELL_FUZZ_SECONDS:-30}"
fi
