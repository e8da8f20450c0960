#!/bin/sh
# make-media.sh OUTDIR [SECONDS]
#
# Writes a small set of real test media into OUTDIR (created if needed):
#
#   tone.wav      44.1 kHz stereo 16-bit: 440 Hz on the left, 660 Hz on the right
#   tone.flac     the same samples, FLAC
#   tone.ogg      the same, Ogg Vorbis
#   tone.mp3      the same, MP3 (CBR 128 kbit/s, with a LAME info frame)
#   mono48k.wav   48 kHz mono 16-bit, 440 Hz
#   mono48k.flac  the same, FLAC
#   mono48k.ogg   the same, Ogg Vorbis
#   mono48k.mp3   the same, MP3
#   tone48k.wav   48 kHz stereo 16-bit, 440 Hz left, 660 Hz right
#   tone48k.flac, tone48k.ogg, tone48k.mp3   the same
#   tune.mid      Standard MIDI File, format 0: a C major scale of quarter
#                 notes at 120 bpm, two notes a second, piano
#   chip.mod, chip.sid, chip.dro, chip.imf, chip.vgm, chip.nsf
#                 tracker and chip music, one steady tone each, from
#                 make-chip-media.sh (see there)
#
# and then one file of every other format that formats.txt (beside this
# script) lists, each made by the row's command from tone.wav: Opus,
# FLAC in Ogg, WavPack, Musepack, AAC and ALAC in MP4, WMA, AC-3, DTS, TTA,
# AIFF, AU, CAF and W64.
#
# SECONDS (default 3, a positive whole number) is the length of every file;
# the tune has 2*SECONDS notes.  The sines peak at half of full scale (-6 dB),
# so a channel that is mixed down by 3 dB shows up as a lower peak.
#
# Output is deterministic: dither is off, the Ogg serial number is fixed and
# no encoder writes a date.  Needs sox, flac, oggenc and lame, and the
# encoders of formats.txt (opusenc, wavpack, mpcenc, ffmpeg).

set -eu

usage() {
  echo "usage: $0 OUTDIR [SECONDS]" >&2
  exit 2
}

case $# in 1 | 2) ;; *) usage ;; esac
out=$1
secs=${2:-3}
case $secs in
  '' | *[!0-9]* | 0*) echo "$0: SECONDS must be a positive whole number" >&2; exit 2 ;;
esac

for tool in sox flac oggenc lame; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$0: $tool not found" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
mkdir -p -- "$out"
# --- tracker and chip music: no Debian tool encodes them ----------------------
sh "$(dirname "$0")/make-chip-media.sh" "$out" "$secs"
# ------------------------------------------------------------------------------
cd -- "$out"
exec </dev/null

# sox would add random dither when it writes 16-bit samples from its 32-bit
# synth; -D turns that off so every run writes the same bytes.
sox -D -V1 -n -r 44100 -c 2 -b 16 -e signed tone.wav \
  synth "$secs" sine 440 sine 660 gain -6
sox -D -V1 -n -r 48000 -c 1 -b 16 -e signed mono48k.wav \
  synth "$secs" sine 440 gain -6
sox -D -V1 -n -r 48000 -c 2 -b 16 -e signed tone48k.wav \
  synth "$secs" sine 440 sine 660 gain -6

for base in tone mono48k tone48k; do
  flac -s -f --no-padding -o "$base.flac" "$base.wav"
  oggenc -Q -q 4 --serial 4242 -o "$base.ogg" "$base.wav"
  lame --quiet -b 128 "$base.wav" "$base.mp3"
done

# --- tune.mid ----------------------------------------------------------------
# One track: tempo, program change, then note on / note off pairs.  Every
# delta time is below 128 ticks, so each is a single byte.
notes=$((secs * 2))
# Track bytes: tempo event 7, program change 3, 8 per note, end of track 4.
len=$((7 + 3 + 8 * notes + 4))

oct() { printf '%03o' "$1"; }
# The bytes are octal escapes, which printf only expands in its format.
# shellcheck disable=SC2059
{
  # MThd, header length 6, format 0, one track, 96 ticks per quarter note.
  printf 'MThd\000\000\000\006\000\000\000\001\000\140'
  printf "MTrk\\$(oct $((len >> 24 & 255)))\\$(oct $((len >> 16 & 255)))"
  printf "\\$(oct $((len >> 8 & 255)))\\$(oct $((len & 255)))"
  # delta 0: tempo 500000 us per quarter (120 bpm); program 0 on channel 1.
  printf '\000\377\121\003\007\241\040'
  printf '\000\300\000'
  # C4 D4 E4 F4 G4 A4 B4 C5, in octal.
  set -- 074 076 100 101 103 105 107 110
  i=0
  while [ "$i" -lt "$notes" ]; do
    p=$1
    shift
    set -- "$@" "$p"
    # delta 0 note on, velocity 100; delta 96 (a quarter) note off, velocity 64.
    printf "\\000\\220\\$p\\144\\140\\200\\$p\\100"
    i=$((i + 1))
  done
  printf '\000\377\057\000'
} >tune.mid

# --- the formats table -------------------------------------------------------
# Fields: format, file, player, kind, slack, then the command (the rest of
# the line).  Rows whose command is "-" name files made above.
while read -r format file player kind slack command <&4; do
  case $format in '' | '#'*) continue ;; esac
  : "$player" "$kind" "$slack"  # the tests' fields
  if [ "$command" = - ]; then
    [ -f "$file" ] || { echo "$0: $format: no $file" >&2; exit 1; }
    continue
  fi
  tool=${command%% *}
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "$0: $format: $tool not found" >&2; exit 1; }
  in=tone.wav out=$file secs=$secs here=$here sh -c "$command" </dev/null ||
    { echo "$0: $format: could not make $file" >&2; exit 1; }
done 4<"$here/formats.txt"
