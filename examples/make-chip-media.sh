#!/bin/sh
# make-chip-media.sh OUTDIR [SECONDS]
#
# Writes minimal valid files of the music formats no Debian tool encodes:
# sound-chip register writes, tracker modules and chip programs, each
# playing one steady tone whose frequency is known exactly.
#
#   chip.mod   4-channel ProTracker module ("M.K."), one pattern: a
#              square-wave sample of 32 bytes, looped, played at Amiga
#              period 254 on channel 1 (left) and period 170 on channel 2
#              (right): 3546895 / period / 32 Hz, 436.4 Hz and 652.0 Hz.
#              Speed S and tempo 160 make the 64 rows last S seconds:
#              SECONDS, or 31 (the slowest speed) if that is less.
#   chip.sid   PSID v2 tune (PAL, 8580): its init routine, hand-assembled
#              6502, starts voice 1 as a triangle at frequency register
#              7493, 7493 * 985248 / 2^24 = 440.0 Hz; the play routine is a
#              bare RTS.  The format has no length of its own.
#   chip.dro   DOSBox raw OPL capture (v2.0, OPL2): channel 1 as a pure sine
#              (modulator silent) at F-number 580, block 4:
#              580 * 49716 / 2^16 = 440.0 Hz, keyed on for SECONDS.
#   chip.imf   id Software music format, type 1 (length word first, a
#              title after the data), 560 ticks a second: the same voice at F-number 870, block 4,
#              660.0 Hz, keyed on for SECONDS.
#   chip.vgm   VGM 1.50 of SN76489 writes (3579545 Hz clock): tone channel 1
#              at divider 254, 3579545 / 32 / 254 = 440.4 Hz, for SECONDS.
#   chip.nsf   NES sound file (NTSC): init, hand-assembled 6502, starts
#              pulse 1 at 50% duty with timer 253:
#              1789773 / 16 / (253 + 1) = 440.4 Hz.  No length of its own.
#
# SECONDS (default 3, a positive whole number) is the length of the files
# that carry one.  Needs only a POSIX shell with printf and head.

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

mkdir -p -- "$out"
cd -- "$out"
exec </dev/null

# bytes N...: each N (0 to 255, decimal or 0x hex) as one byte.  The octal
# escapes are made by arithmetic, without a process per byte.
bytes() {
  f=''
  for n in "$@"; do
    f="$f\\$(((n >> 6) & 3))$(((n >> 3) & 7))$((n & 7))"
  done
  # shellcheck disable=SC2059 # the escapes must be in the format
  printf "$f"
}
le16() { for v in "$@"; do bytes $((v & 255)) $((v >> 8 & 255)); done; }
le32() { for v in "$@"; do le16 $((v & 65535)) $((v >> 16 & 65535)); done; }
be16() { for v in "$@"; do bytes $((v >> 8 & 255)) $((v & 255)); done; }
zeros() { head -c "$1" /dev/zero; }
# steps TOTAL MAX: TOTAL as a list of steps of at most MAX each.
steps() {
  left=$1
  while [ "$left" -gt 0 ]; do
    step=$left
    [ "$step" -gt "$2" ] && step=$2
    echo "$step"
    left=$((left - step))
  done
}
# text STRING N: STRING padded with NUL bytes to N bytes.
text() {
  printf '%s' "$1"
  zeros $(($2 - ${#1}))
}

# --- chip.mod ----------------------------------------------------------------
# cell SAMPLE PERIOD EFFECT PARAM: one channel of one pattern row.
cell() {
  bytes $(($1 & 0xF0 | $2 >> 8 & 0x0F)) $(($2 & 255)) \
    $((($1 & 0x0F) << 4 | $3)) "$4"
}
{
  text 'vell square' 20
  # Sample 1: 16 words, volume 64, looped from 0 over 16 words.
  text 'square' 22
  be16 16
  bytes 0 64
  be16 0 16
  # Samples 2 to 31: empty, with the customary one-word loop.
  i=2
  while [ "$i" -le 31 ]; do
    zeros 28
    be16 1
    i=$((i + 1))
  done
  # One position, pattern 0; restart byte 127.
  bytes 1 127
  zeros 128
  printf 'M.K.'
  # Row 0: speed S (effect F below 32) on channel 1, tempo 160 (F at 32 or
  # more) on channel 2; 64 rows of S ticks at 2.5/160 s each.
  speed=$secs
  [ "$speed" -le 31 ] || speed=31
  cell 1 254 15 "$speed"
  cell 1 170 15 160
  zeros 8
  zeros $((63 * 16))
  # The sample: 16 bytes at +64, 16 at -64.
  i=0
  while [ "$i" -lt 16 ]; do bytes 64; i=$((i + 1)); done
  i=0
  while [ "$i" -lt 16 ]; do bytes 192; i=$((i + 1)); done
} >chip.mod

# --- chip.sid ----------------------------------------------------------------
# sta ADDRESS VALUE: LDA #VALUE; STA ADDRESS (6502).
sta() { bytes 0xA9 "$2" 0x8D $(($1 & 255)) $(($1 >> 8)); }
{
  printf 'PSID'
  # Version 2, data at 0x7C, load address in the data, init $1000, play
  # $1000 + the init routine's length, one song, song 1, timed by the
  # video interrupt.
  be16 2 0x7C 0 0x1000 $((0x1000 + 9 * 5 + 1)) 1 1 0 0
  text 'vell triangle' 32
  text 'vell' 32
  text '2024' 32
  # Flags: PAL (bits 2-3 = 1), 8580 (bits 4-5 = 2); no relocation info.
  be16 0x0024
  bytes 0 0
  be16 0
  le16 0x1000
  sta 0xD418 0x0F  # volume 15
  sta 0xD400 $((7493 & 255))
  sta 0xD401 $((7493 >> 8))
  sta 0xD405 0x00  # attack 0, decay 0
  sta 0xD406 0xF0  # sustain 15, release 0
  sta 0xD402 0x00
  sta 0xD403 0x08
  sta 0xD417 0x00  # no filter
  sta 0xD404 0x11  # triangle, gate on
  bytes 0x60       # RTS
  bytes 0x60       # play: RTS
} >chip.sid

# --- OPL2 writes shared by chip.dro and chip.imf -----------------------------
# opl_tone FNUM: register/value pairs that set channel 1 to a pure sine and
# key it on at FNUM, block 4.  The modulator is fully attenuated; both
# operators sustain at full level until key off, then stop at once.
opl_tone() {
  echo "0x01 0x20  0x20 0x21  0x23 0x21  0x40 0x3F  0x43 0x00"
  echo "0x60 0xF0  0x63 0xF0  0x80 0x0F  0x83 0x0F  0xE0 0x00  0xE3 0x00"
  echo "0xC0 0x30  0xA0 $(($1 & 255))  0xB0 $((0x20 | 4 << 2 | $1 >> 8))"
}

# --- chip.dro ----------------------------------------------------------------
# The codemap lists each register once; a pair is (code, value).  Delay
# codes: 0x7E waits value+1 ms, 0x7F (value+1)*256 ms.
ms=$((secs * 1000))
# shellcheck disable=SC2046 # pairs of numbers
set -- $(opl_tone 580)
regs=''
pairs=''
code=0
while [ $# -ge 2 ]; do
  regs="$regs $1"
  pairs="$pairs $code $2"
  code=$((code + 1))
  shift 2
done
keyoff=$((code - 1))
# The delays: steps of up to 256 times 256 ms, then the rest below 256 ms.
delay=''
for n in $(steps $((ms / 256)) 256); do delay="$delay 0x7F $((n - 1))"; done
[ $((ms % 256)) -gt 0 ] && delay="$delay 0x7E $((ms % 256 - 1))"
# shellcheck disable=SC2086 # lists of numbers
{
  printf 'DBRAWOPL'
  le16 2 0
  set -- $pairs $delay $keyoff $((4 << 2 | 580 >> 8))
  le32 $(($# / 2)) "$ms"
  # OPL2, interleaved, uncompressed, the two delay codes, the codemap.
  set -- $regs
  bytes 0 0 0 0x7E 0x7F $#
  bytes $regs $pairs $delay $keyoff $((4 << 2 | 580 >> 8))
} >chip.dro

# --- chip.imf ----------------------------------------------------------------
# Records of register, value and a 16-bit delay in ticks after the write.
ticks=$((secs * 560))
# shellcheck disable=SC2046 # pairs of numbers
set -- $(opl_tone 870)
n=$(($# / 2 + 1))
{
  le16 $((n * 4))
  while [ $# -ge 4 ]; do
    bytes "$1" "$2"
    le16 0
    shift 2
  done
  bytes "$1" "$2"
  le16 "$ticks"
  bytes 0xB0 $((4 << 2 | 870 >> 8))
  le16 0
  # A footer after the data, as the games' files have: the title.
  printf 'vell sine\000'
} >chip.imf

# --- chip.vgm ----------------------------------------------------------------
samples=$((secs * 44100))
waits=$(steps "$samples" 65535)
# shellcheck disable=SC2086 # numbers
set -- $waits
# Writes: 4 bytes of tone and volumes, 3 bytes per wait, the end mark.
data=$((2 * 6 + 3 * $# + 1))
{
  printf 'Vgm '
  # EOF offset, version 1.50, SN76489 clock, YM2413 clock, GD3 offset,
  # total samples, loop offset, loop samples, rate.
  le32 $((0x40 + data - 4)) 0x150 3579545 0 0 "$samples" 0 0 60
  # SN76489 feedback 0x0009, shift register width 16, flags 0.
  le16 0x0009
  bytes 16 0
  # YM2612 and YM2151 clocks, data offset (from 0x34), reserved.
  le32 0 0 $((0x40 - 0x34)) 0 0
  # Tone 1 divider 254: latch (low 4 bits), data (high 6); volume 0
  # (loudest) on tone 1, 15 (off) on the others and the noise.
  bytes 0x50 $((0x80 | 254 & 15)) 0x50 $((254 >> 4)) 0x50 0x90
  bytes 0x50 0xBF 0x50 0xDF 0x50 0xFF
  for w in $waits; do
    bytes 0x61
    le16 "$w"
  done
  bytes 0x66
} >chip.vgm

# --- chip.nsf ----------------------------------------------------------------
{
  printf 'NESM\032'
  # Version 1, one song, song 1; load $8000, init $8000, play after init.
  bytes 1 1 1
  le16 0x8000 0x8000 $((0x8000 + 5 * 5 + 1))
  text 'vell pulse' 32
  text 'vell' 32
  text '2024' 32
  # NTSC play speed in microseconds, no bank switching, PAL speed, NTSC,
  # no extra sound chips, reserved.
  le16 16639
  zeros 8
  le16 19997
  bytes 0 0
  zeros 4
  sta 0x4015 0x01  # pulse 1 on
  sta 0x4000 0xBF  # 50% duty, length counter halted, constant volume 15
  sta 0x4001 0x08  # sweep off (negate, so it never mutes)
  sta 0x4002 253   # timer, low bits
  sta 0x4003 0x08  # timer, high bits 0; length load
  bytes 0x60       # RTS
  bytes 0x60       # play: RTS
} >chip.nsf
