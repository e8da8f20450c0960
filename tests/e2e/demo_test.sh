#!/bin/sh
# demo_test.sh: tools/demo.sh plays a file named by a path relative to the
# directory it was started from, elsewhere than the source tree.
# Builds the demo tree (build/demo) as the demo does.  Needs sox.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v sox >/dev/null 2>&1 || {
  echo "demo_test: sox not found, skipping" >&2
  exit 77
}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/demo_test.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/media"
sox -n -r 48000 -c 1 -b 16 "$tmp/media/tone.flac" synth 0.5 sine 440 vol 0.5 || exit 1
cd "$tmp" || exit 1
if ! "$root/tools/demo.sh" media/tone.flac >demo.log 2>&1; then
  cat demo.log
  echo "FAIL: tools/demo.sh media/tone.flac from $tmp"
  exit 1
fi
wav=$root/build/demo/out/tone.flac.wav
secs=$(soxi -D "$wav" 2>/dev/null) || {
  cat demo.log
  echo "FAIL: no $wav"
  exit 1
}
case $secs in
  0.5*) echo "demo_test: played $secs s" ;;
  *)
    echo "FAIL: $wav holds $secs s, not 0.5"
    exit 1
    ;;
esac
