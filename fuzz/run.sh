#!/bin/sh
# fuzz/run.sh [SECONDS [WORK_DIR]]: builds the fuzz targets with clang's
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer and runs
# each for about SECONDS (default 30).  New inputs and crash reproducers go
# to WORK_DIR (default build-fuzz in the source tree); the seed corpus in
# fuzz/corpus/ is only read.  Exits non-zero when a target fails.
#
# Reproduce a crash: WORK_DIR/<target> WORK_DIR/crash-<hash>
set -eu

seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${2:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++}
mkdir -p "$work"

flags="-std=c++20 -g -O1 -Wall -Wextra -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I$root -DVELL_PLAYERS_DIR=\"players\""

# target: its source and the plugin sources it needs.  file_extension lives
# with the owner resolution, which brings the table, the contract (with the
# play launch's environment and the info channel's parser), the probe and
# the process helpers along; nothing of them runs.
players="players/owner.cpp players/table.cpp players/contract.cpp \
  players/launch_env.cpp players/probe.cpp players/process.cpp \
  players/process_spawn.cpp players/players_dir.cpp \
  playback/info_channel.cpp"
build() {
  target=$1
  shift
  srcs=""
  for s in "$@"; do srcs="$srcs $root/$s"; done
  # shellcheck disable=SC2086
  "$cxx" $flags "$here/${target}_fuzz.cpp" $srcs -o "$work/$target"
}
build title plugin/title.cpp playback/info_channel.cpp
build song_title plugin/title.cpp playback/info_channel.cpp
# shellcheck disable=SC2086
build extension $players
build type_key players/probe.cpp players/process.cpp players/process_spawn.cpp
build info_channel playback/info_channel.cpp

status=0
for target in title song_title extension type_key info_channel; do
  mkdir -p "$work/corpus/$target"
  echo "fuzz: $target for ${seconds}s"
  if ! (cd "$work" && ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
      "./$target" -max_total_time="$seconds" -timeout=10 -max_len=4200 \
        -print_final_stats=1 -artifact_prefix="$work/$target-" \
        "corpus/$target" "$here/corpus/$target" >"$target.log" 2>&1); then
    echo "fuzz: $target FAILED; see $work/$target.log"
    tail -n 30 "$work/$target.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/$target.log" || true
  fi
done
exit $status
