#!/bin/sh
# chip_test.sh VELL_HOST PLUGIN
#
# Tracker and chip music (the files of examples/make-chip-media.sh) through
# the real plugin and vell-host, with the example players:
#
#   - claims: each player claims the files it plays and no other of the
#     set: not the other formats, not text or an image, not a truncated
#     file of each format, not a DRO or IMF file shorter than its header
#     says; a SID tune and a module that start quietly are claimed; a name
#     with a leading "-" and a space is claimed the same;
#   - play, through PLUGIN (a build whose players directory is "players"
#     in the working directory) with only the intended player installed:
#     the file is claimed and played to its end, at the length the file
#     gives or the player's stated default, with the tone that was written
#     on each channel at 44,100 frames a second;
#   - vell-host check-player: verdict OK for each player and file;
#   - with every example player installed, a truncated module or a text
#     file named .mp3, refused first, doesn't keep a good file of its
#     extension from being claimed in the same run.
#
# Exits 77 if a tool is missing, 1 if a check failed.

set -u

[ $# -eq 2 ] || { echo "usage: $0 VELL_HOST PLUGIN" >&2; exit 2; }
host=$1
plugin=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
examples=$root/examples/players
rate=44100
secs=2

for tool in openmpt123 sidplayfp adplay ffmpeg ffprobe od awk tr head tail; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "chip_test: $tool not found, skipping" >&2
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/chip_test.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP
cd "$tmp" || exit 1

pass=0
fail=0
ok() { pass=$((pass + 1)); }
bad() {
  fail=$((fail + 1))
  echo "FAIL: $*"
}

# --- media -------------------------------------------------------------------

"$root/examples/make-media.sh" m "$secs" >/dev/null ||
  { echo "make-media.sh failed" >&2; exit 1; }
cd m || exit 1
printf 'This is a text file, not audio.\nSecond line.\n' >text.txt
ffmpeg -nostdin -v error -f lavfi -i color=c=red:s=32x32 -frames:v 1 \
  image.png || exit 1
chips='mod sid dro imf vgm nsf'
for e in $chips; do
  head -c 30 "chip.$e" >"trunc.$e"
done
# Cut inside the register writes that the header counts.
for e in dro imf; do
  head -c $(($(wc -c <"chip.$e") / 2)) "chip.$e" >"half.$e"
done
for e in $chips; do cp -- "chip.$e" "-lead $e.$e"; done
# Tunes that start quietly are tunes all the same: the SID tune's init
# routine returns at once (no voice is ever started), the module's sample
# is silence.
{ head -c 126 chip.sid; printf '\140'; tail -c +128 chip.sid; } >quiet.sid
{ head -c $(($(wc -c <chip.mod) - 32)) chip.mod; head -c 32 /dev/zero; } \
  >quiet.mod

# --- claims ------------------------------------------------------------------

others='tone.wav tone.flac tone.ogg tone.mp3 tune.mid text.txt image.png'
all="chip.mod chip.sid chip.dro chip.imf chip.vgm chip.nsf quiet.mod quiet.sid
  $others
  trunc.mod trunc.sid trunc.dro trunc.imf trunc.vgm trunc.nsf half.dro half.imf"

# player: the files of $all it claims (ffmpeg-player: only the chip files).
# The players are asked where they are installed, side by side: ffmpeg's
# libopenmpt would play the module too, but ffmpeg-player leaves it to
# tracker-player beside it.
claims='
tracker-player chip.mod quiet.mod
sid-player     chip.sid quiet.sid
adlib-player   chip.dro chip.imf
ffmpeg-player  chip.vgm chip.nsf
'
while read -r p mine <&4; do
  [ -n "$p" ] || continue
  for f in $all; do
    case $p:$f in ffmpeg-player:[!ct]* | ffmpeg-player:t[!r]*) continue ;; esac
    case " $mine " in *" $f "*) want=0 ;; *) want=1 ;; esac
    VELL_PLAYERS_DIR=$examples "$examples/$p" isOurFile "$f" </dev/null \
      >"$tmp/claim.out" 2>/dev/null
    rc=$?
    got=1
    [ "$rc" -eq 0 ] && got=0
    if [ "$got" -eq "$want" ]; then ok; else
      bad "$p isOurFile $f: exit $rc, expected $([ "$want" -eq 0 ] && echo 0 || echo non-zero)"
    fi
    if [ ! -s "$tmp/claim.out" ]; then ok; else bad "$p isOurFile $f wrote to stdout"; fi
  done
  for f in $mine; do
    case $f in chip.*) ;; *) continue ;; esac
    name="-lead ${f#chip.}.${f#chip.}"
    if "$examples/$p" isOurFile "$name" </dev/null >/dev/null 2>&1; then ok; else
      bad "$p isOurFile '$name': not claimed"
    fi
  done
done 4<<EOF
$claims
EOF

# --- play --------------------------------------------------------------------

# stats FROM TO PCM: "frequency_left frequency_right unequal_frames" over the
# frames FROM to TO of s16le stereo PCM: zero crossings around each
# channel's mean, which the SID's output moves off zero.
stats() {
  tail -c +$(($1 * 4 + 1)) "$3" | head -c $((($2 - $1) * 4)) |
    od -An -v -td2 -w4 | awk -v rate="$rate" '
      { l[NR] = $1; r[NR] = $2; sl += $1; sr += $2; if ($1 != $2) d++ }
      END {
        ml = sl / NR; mr = sr / NR
        for (i = 2; i <= NR; i++) {
          zl += (l[i - 1] < ml) != (l[i] < ml)
          zr += (r[i - 1] < mr) != (r[i] < mr)
        }
        printf "%.1f %.1f %d\n", zl / 2 * rate / NR, zr / 2 * rate / NR, d
      }'
}

within() {  # within VALUE LOW HIGH
  awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'
}

# player file left_hz right_hz seconds_min seconds_max
# The lengths: the file's own (SECONDS) where it has one, the players'
# stated default of 150 s where it has none (SID, NSF); awk works out the
# sums.  openmpt123 plays about 0.1 s past a module's last row; adplay
# plays short files some 5 to 10 % short of what their delays add up to;
# ffmpeg cuts game music to a few frames.  Left equals right for the one-voice chips.
plays="
tracker-player chip.mod 436.4 652.0 $secs $((secs)).2
sid-player     chip.sid 440.0 440.0 150 150
adlib-player   chip.dro 440.0 440.0 $secs.0*0.9 $secs
adlib-player   chip.imf 660.0 660.0 $secs.0*0.9 $secs
ffmpeg-player  chip.vgm 440.4 440.4 $secs-0.01 $secs+0.01
ffmpeg-player  chip.nsf 440.4 440.4 150 150
"
mkdir -p "$tmp/players"
while read -r p f want_l want_r lo hi <&4; do
  [ -n "$p" ] || continue
  lo=$(awk "BEGIN { print $lo }")
  hi=$(awk "BEGIN { print $hi }")
  what="$p: $f"
  rm -f "$tmp"/players/*
  ln -s "$examples/$p" "$tmp/players/$p"
  # The plugin's players directory is "players" in the working directory.
  (cd "$tmp" && "$host" --plugin "$plugin" play --output raw "m/$f" \
    >"$tmp/out.pcm" 2>"$tmp/play.err")
  rc=$?
  if [ "$rc" -eq 0 ]; then ok; else
    bad "$what: vell-host play exit $rc: $(head -c 300 "$tmp/play.err")"
    continue
  fi
  bytes=$(wc -c <"$tmp/out.pcm")
  frames=$((bytes / 4))
  if [ $((bytes % 4)) -eq 0 ]; then ok; else bad "$what: $bytes bytes, not whole frames"; fi
  if within "$frames" "$(awk "BEGIN { print $lo * $rate }")" \
    "$(awk "BEGIN { print $hi * $rate }")"; then ok; else
    bad "$what: $frames frames, expected $lo to $hi s"
  fi
  # The tone, from a quarter second (the chips settle) to two seconds in.
  end=$((2 * rate))
  [ "$end" -gt "$frames" ] && end=$frames
  # shellcheck disable=SC2046 # three numbers
  set -- $(stats $((rate / 4)) "$end" "$tmp/out.pcm")
  if within "$1" "$(awk "BEGIN { print $want_l * 0.98 }")" \
    "$(awk "BEGIN { print $want_l * 1.02 }")" &&
    within "$2" "$(awk "BEGIN { print $want_r * 0.98 }")" \
      "$(awk "BEGIN { print $want_r * 1.02 }")"; then ok; else
    bad "$what: $1 Hz left, $2 Hz right, expected $want_l and $want_r"
  fi
  if [ "$want_l" != "$want_r" ] || [ "$3" -eq 0 ]; then ok; else
    bad "$what: $3 frames where left and right differ"
  fi

  "$host" check-player "$examples/$p" "$f" >"$tmp/check.out" 2>&1
  rc=$?
  if [ "$rc" -eq 0 ] && grep -qx 'verdict: OK' "$tmp/check.out"; then ok; else
    bad "$what: check-player exit $rc: $(grep verdict "$tmp/check.out")"
  fi
  sed -n 's/^claim: claimed[^)]*) in \(.*\) s$/\1/p; s/^play: first byte after \([^ ]*\) s.*/\1/p' \
    "$tmp/check.out" | tr '\n' ' ' |
    awk -v w="$what" '{ printf "%s: claim %s s, first byte %s s\n", w, $1, $2 }'
done 4<<EOF
$plays
EOF

# --- one unplayable file doesn't refuse its kind -------------------------------

# With every example player installed, a file that no player claims (a
# truncated module, a text file named .mp3) is refused, and then a good one
# of the same extension, whose content the file tool tells apart, is
# claimed all the same, in one run of the plugin.
rm -f "$tmp"/players/*
for p in "$examples"/*; do ln -s "$p" "$tmp/players/${p##*/}"; done
cp text.txt text.mp3
for pair in "trunc.mod chip.mod" "text.mp3 tone.mp3"; do
  set -- $pair
  got=$(cd "$tmp" && "$host" --plugin "$plugin" claims "m/$1" "m/$2" |
    cut -f 1 | tr '\n' ' ')
  if [ "$got" = "no yes " ]; then ok; else
    bad "$1, then $2: claims say $got, expected no yes"
  fi
done

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
