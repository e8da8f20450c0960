#!/usr/bin/env bash
# The main job: builds the plugin with the example players as its players
# directory, makes a few seconds of real media in several formats, and plays
# every file through the plugin into a WAV file of its own.
#   tools/demo.sh [MEDIA_FILE...]    (default: the generated media)
set -euo pipefail
# The user's files are named from where the script was started.
media=()
for f in "$@"; do
  case $f in
    /*) media+=("$f") ;;
    *) media+=("$PWD/$f") ;;
  esac
done
cd "$(dirname "$0")/.."
root=$PWD
tools/setup.sh

build=$root/build/demo
players=$build/players
rm -rf "$players" "$build/out"
mkdir -p "$players" "$build/out"
for p in "$root"/examples/players/*; do ln -s "$p" "$players/"; done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELL_PLAYERS_DIR="$players" -DVELL_BUILD_TESTS=OFF -DVELL_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target vell vell-host >/dev/null
host="$build/host/vell-host --plugin $build/libvell.so"

if [ ${#media[@]} -eq 0 ]; then
  "$root/examples/make-media.sh" "$build/media" 5
  media=("$build"/media/*)
fi

echo "players in $players:"
ls "$players" | sed 's/^/  /'
echo
status=0
for f in "${media[@]}"; do
  wav=$build/out/$(basename "$f").wav
  if $host play --output "wav:$wav" "$f"; then
    printf '  -> %s: %s s of 44,100 Hz stereo\n' "$wav" "$(soxi -D "$wav")"
  else
    status=1
  fi
done
exit $status
