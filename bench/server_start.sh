#!/usr/bin/env bash
# What a sound server plays of a song's start and end: vell-host's ALSA
# output beside sox (the same ALSA device) and paplay (the server's own
# client), take after take in turn, each playing a 3 s signal whose every
# frame says where it is (frame-count) through a private PulseAudio daemon.
# Its null sink serves no other stream, as a desktop's sink is idle before
# the first song; the sink's monitor is recorded, and the frames missing
# from it are the ones that were not played.
#   bench/server_start.sh [BUILD_DIR [TAKES]]   (default: build/default, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
takes=${2:-5}
for t in host/vell-host libvell-bench.so bench/frame-count; do
  [ -e "$build/$t" ] || { echo "no $build/$t: build the project first" >&2; exit 69; }
done
for p in pulseaudio pactl parec paplay sox flac; do
  command -v $p >/dev/null || { echo "no $p: run tools/setup.sh" >&2; exit 69; }
done

work=$(mktemp -d)
daemon=
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p home run players
chmod 700 run
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
export PULSE_CLIENTCONFIG=$work/client.conf ALSA_CONFIG_PATH=$work/asound.conf
# Blocks go over the socket: PulseAudio 16 aborts now and then when a client
# whose shared blocks the monitor still forwards goes away.
printf "autospawn = no\nenable-shm = no\n" >client.conf
printf 'pcm.server {\n  type pulse\n  server "unix:%s"\n}\n' "$work/pulse.sock" >asound.conf
ln -s "$root/examples/players/flac-player" players/

pulseaudio --daemonize=no -n --use-pid-file=no --exit-idle-time=-1 \
  --realtime=no --high-priority=no --log-target=stderr \
  --load=module-null-sink \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.sock" \
  2>pulse.log &
daemon=$!
ready=
for _ in $(seq 100); do
  pactl --server="unix:$work/pulse.sock" info >/dev/null 2>&1 && ready=1 && break
  sleep 0.1
done
[ -n "$ready" ] || { echo "pulseaudio takes no connection:" >&2; tail -5 pulse.log >&2; exit 1; }

seconds=3
"$build/bench/frame-count" make count.wav $seconds
flac -s -f --no-padding -o count.flac count.wav
frames=$((seconds * 44100))

# One take: records the monitor while the command plays; "START END" frames
# lost, or "- -" where nothing of the song was recorded.
take() {
  parec --server="unix:$work/pulse.sock" -d null.monitor --raw \
    --format=s16le --rate=44100 --channels=2 --latency-msec=10 >take.raw &
  local rec=$!
  sleep 1
  "$@" >/dev/null 2>>takes.log
  sleep 0.5
  kill $rec
  wait $rec 2>/dev/null || true
  if ! kill -0 "$daemon" 2>/dev/null; then
    echo "pulseaudio ended during a take of $1:" >&2
    tail -5 pulse.log >&2
    exit 1
  fi
  "$build/bench/frame-count" find take.raw |
    awk -v n=$frames 'NR == 1 { first = $1 } { last = $2; runs++ }
      END { if (!runs) print "- -"; else print first, n - 1 - last }'
}

declare -A start end
names=(vell-host sox paplay)
for k in $(seq "$takes"); do
  for name in "${names[@]}"; do
    case $name in
      vell-host) r=$(take "$build/host/vell-host" --plugin \
        "$build/libvell-bench.so" play --output alsa:server count.flac) ;;
      sox) r=$(take sox -q count.wav -t alsa server) ;;
      paplay) r=$(take paplay --server="unix:$work/pulse.sock" count.wav) ;;
    esac
    read -r s e <<<"$r"
    start[$name]+="$s "
    end[$name]+="$e "
  done
done

# Milliseconds, median and largest, of the frames lost.
ms() {
  tr ' ' '\n' | grep -v '^$' | sort -n | awk '
    $1 == "-" { none++; next }
    { v[n++] = $1 * 1000 / 44100 }
    END { if (!n) { print "nothing recorded"; exit }
          printf "p50 %.1f, max %.1f", v[int((n - 1) / 2)], v[n - 1]
          if (none) printf " (%d takes recorded nothing)", none }'
}
echo "$seconds s songs through a PulseAudio null sink, $takes takes each, in turn;"
echo "milliseconds lost at the start and at the end:"
for name in "${names[@]}"; do
  printf '  %-10s start %s; end %s\n' "$name" \
    "$(ms <<<"${start[$name]}")" "$(ms <<<"${end[$name]}")"
done
