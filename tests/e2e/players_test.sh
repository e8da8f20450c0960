#!/bin/sh
# players_test.sh [PLAYERS_DIR [VELL_HOST]]
#
# End-to-end checks of the example player programs (examples/players by
# default) against media made by examples/make-media.sh:
#
#   - claims: each player claims its own formats and nothing else (not text,
#     images, truncated files, files that only carry the right magic bytes,
#     missing files, directories, FIFOs); claims are quick, print nothing to
#     stdout and leave the caller's stdin unread; ffmpeg-player on its own
#     claims everything it decodes, beside the others only what none of them
#     claims; an ID3 tag in front of AAC, DTS or MP4 makes no MPEG file of
#     it; one in front of a dedicated player's format (with padding after
#     it, where the decoder skips that) keeps it that player's;
#   - what ffmpeg-player runs: only the players of the directory its claim
#     query names (none by hand, none among rm and tee), only the plugin's
#     31, none for longer than a moment when it hangs;
#   - play, started the way the plugin starts it (argv[0] "foo", fd 0
#     closed): the PCM has the right length, sample rate, channel order and
#     level; lossless sources come out bit-exact; a mono source arrives as
#     two equal channels at full level;
#   - awkward file names (spaces, quotes, "$", "`", ":", "#", a leading "-"
#     or "|" or "~", newlines, bytes that are not UTF-8, "http://...")
#     play the same as a plain name;
#   - closing the pipe early ends the player at once, without a word on
#     stderr, and leaves nothing running in its process group;
#   - song info: the players that tell length and tags say "songinfo" in
#     their claim, and their songInfo query tells what their play run
#     tells, quickly, for every format and the awkward names; tags whole
#     and in UTF-8 in the C locale (ID3v1 and APEv2 only, Latin-1 ID3v1 and
#     RIFF INFO, texts of two lines, chained Ogg files); the length of a
#     VBR MP3 without a Xing header, and seeks past a guessed length, far
#     into raw AC-3 and DTS, in FLAC in Ogg through either Ogg player, in
#     Opus without the decoder's fade-in, and musepack-player's with the
#     info channel on descriptor 4;
#   - the job that tells length and title beside the decoding never
#     outlives the player: waited for after the song, ended at a stop;
#   - sndfile-player's length and tags (UTF-8 and Latin-1, newlines made
#     spaces) in its songInfo answers and play runs;
#   - a wrong command or argument count exits 2.
#
# Needs bash (for exec -a), setsid, timeout, GNU date (%N) and the decoders
# the players use.  Exits 77 if a tool is missing, 1 if a check failed.

# shellcheck disable=SC2016 # single quotes: bash -c scripts and literal names
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
players=$(cd "${1:-$root/examples/players}" && pwd) || exit 1
# vell-host, for the plugin's own listing of a players directory.
vell_host=${2:-}
make_media=$root/examples/make-media.sh
secs=3
rate=44100
frames=$((rate * secs))

for tool in bash setsid timeout date od awk cmp mkfifo ps ffmpeg ffprobe \
  flac metaflac sox oggdec oggenc mpg123 lame timidity opusenc opusdec \
  wavpack wvunpack mpcenc mpcdec mpccut vorbiscomment opusinfo iconv paste \
  sndfile-metadata-get sndfile-metadata-set; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "players_test: $tool not found, skipping" >&2
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/players_test.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP

pass=0
fail=0
ok() { pass=$((pass + 1)); }
bad() {
  fail=$((fail + 1))
  echo "FAIL: $*"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

nl='
'

# --- media -------------------------------------------------------------------

m=$tmp/media
"$make_media" "$m" "$secs" || { echo "make-media.sh failed" >&2; exit 1; }
cd "$m" || exit 1

printf 'This is a text file, not audio.\nSecond line.\n' >text.txt
ffmpeg -nostdin -v error -f lavfi -i color=c=red:s=32x32 -frames:v 1 \
  image.png || exit 1
: >empty
mkdir dir.flac
mkfifo fifo.mp3
ln -s tone.flac link.flac
ln -s fifo.mp3 fifolink.mp3
# The formats of the other dedicated players, from the 48 kHz sources too.
for base in mono48k tone48k; do
  opusenc --quiet --serial 4242 "$base.wav" "$base.opus" &&
    wavpack -q -y "$base.wav" -o "$base.wv" &&
    mpcenc --silent --overwrite "$base.wav" "$base.mpc" || exit 1
done
for f in tone.wav tone.flac tone.ogg tone.mp3 tune.mid tone.opus tone.wv \
  tone.mpc tone.m4a; do
  head -c 30 "$f" >"trunc.${f#*.}"
done
# The right magic bytes with nothing behind them.
printf 'fLaC and then some text\n' >magic.flac
printf 'OggS and then some text\n' >magic.ogg
printf 'ID3 and then some text\n' >magic.mp3
printf 'MThd\000\000\000\006\000\000\000\001\000\140' >magic.mid
printf 'wvpk and then some text\n' >magic.wv
printf 'MPCK and then some text\n' >magic.mpc
# Ogg FLAC: an Ogg stream, but not Vorbis, and not native FLAC.
flac -s -f --ogg -o tone.oga tone.wav || exit 1
# An ID3v2 tag in front of the MPEG frames.
lame --quiet -b 128 --tt "A title" --add-id3v2 tone.wav tagged.mp3 || exit 1
# The same tag in front of AAC (ADTS), DTS and MP4 (fragmented, whose
# offsets count from each fragment, so that the tag moves nothing), as
# many taggers write it: full of byte pairs that look like MPEG frame
# headers.
# shellcheck disable=SC2046 # od prints numbers only
set -- $(od -An -v -tu1 -j 6 -N 4 tagged.mp3)
id3_size=$(((($1 * 128 + $2) * 128 + $3) * 128 + $4 + 10))
ffmpeg -nostdin -v error -i tone.wav -c:a aac -b:a 128k tone.aac &&
  ffmpeg -nostdin -v error -i tone.wav -c:a aac -b:a 128k \
    -movflags frag_keyframe+empty_moov+default_base_moof fragments.m4a ||
  exit 1
for f in tone.aac tone.dts fragments.m4a; do
  { head -c "$id3_size" tagged.mp3; cat "$f"; } >"tagged.${f#*.}"
done
# The same tag in front of the dedicated players' formats, whose decoders
# skip it; and with zero bytes of padding after it, which some taggers
# write and the decoders of MP3, Vorbis and WavPack skip too.
head -c 512 /dev/zero >"$tmp/zeros"
for f in tone.flac tone.ogg tone.opus tone.wv tone.mpc; do
  { head -c "$id3_size" tagged.mp3; cat "$f"; } >"tagged.${f#*.}"
done
for f in tone.mp3 tone.ogg tone.wv; do
  { head -c "$id3_size" tagged.mp3; cat "$tmp/zeros" "$f"; } >"padded.${f#*.}"
done

# deep20.flac: 20-bit mono at 22050 Hz, which flac cannot write as raw
# samples.  Written from a WAVE_FORMAT_EXTENSIBLE file (20 valid bits in
# 24-bit containers) whose samples come from 16 bits, so the low bits are 0.
le() {  # le VALUE BYTES: VALUE little-endian
  v=$1 n=$2
  while [ "$n" -gt 0 ]; do
    # shellcheck disable=SC2059 # the octal escape must be in the format
    printf "\\$(printf '%03o' $((v & 255)))"
    v=$((v >> 8)) n=$((n - 1))
  done
}
sox -D -V1 -n -r 22050 -c 1 -b 16 -e signed -t raw deep16.raw \
  synth "$secs" sine 440 gain -6 &&
  sox -D -V1 -t raw -r 22050 -c 1 -b 16 -e signed deep16.raw \
    -t raw -b 24 -e signed deep24.raw || exit 1
data=$(wc -c <deep24.raw)
{
  printf 'RIFF'; le $((4 + 8 + 40 + 8 + data)) 4; printf 'WAVEfmt '
  le 40 4; le 65534 2; le 1 2; le 22050 4; le $((22050 * 3)) 4; le 3 2
  le 24 2; le 22 2; le 20 2; le 4 4
  # KSDATAFORMAT_SUBTYPE_PCM
  printf '\001\000\000\000\000\000\020\000\200\000\000\252\000\070\233\161'
  printf 'data'; le "$data" 4
  cat deep24.raw
} >deep20.wav
flac -s -f -o deep20.flac deep20.wav || exit 1
[ "$(metaflac --show-bps deep20.flac)" = 20 ] ||
  { echo "could not make a 20-bit FLAC file" >&2; exit 1; }
rm -f deep16.raw deep24.raw deep20.wav

# --- claims ------------------------------------------------------------------

# Everything a claim is asked about; "missing" does not exist.
all_files='tone.wav tone.flac tone.ogg tone.mp3 tune.mid
  mono48k.wav mono48k.flac mono48k.ogg mono48k.mp3
  tone48k.wav tone48k.flac tone48k.ogg tone48k.mp3
  tone.opus mono48k.opus tone48k.opus tone.wv mono48k.wv tone48k.wv
  tone.mpc mono48k.mpc tone48k.mpc tone.m4a
  tone.oga tagged.mp3 deep20.flac link.flac tagged.aac tagged.dts tagged.m4a
  tagged.flac tagged.ogg tagged.opus tagged.wv tagged.mpc
  padded.mp3 padded.ogg padded.wv
  tone.aiff tone.au tone.caf tone.w64
  text.txt image.png empty dir.flac fifo.mp3 fifolink.mp3 missing
  trunc.wav trunc.flac trunc.ogg trunc.mp3 trunc.mid trunc.opus trunc.wv
  trunc.mpc trunc.m4a
  magic.flac magic.ogg magic.mp3 magic.mid magic.wv magic.mpc'

# ffmpeg-player asks the players beside it first: alone/ffmpeg-player is the
# same program in a directory of its own.
mkdir "$tmp/alone"
ln -s "$players/ffmpeg-player" "$tmp/alone/ffmpeg-player"
program() {  # program PLAYER: its path
  case $1 in
    alone/*) echo "$tmp/$1" ;;
    *) echo "$players/$1" ;;
  esac
}

# player: the files it claims; it must reject every other one.
claims='
alone/ffmpeg-player: tone.wav tone.flac tone.ogg tone.mp3 mono48k.wav
  mono48k.flac mono48k.ogg mono48k.mp3 tone48k.wav tone48k.flac tone48k.ogg
  tone48k.mp3 tone.opus mono48k.opus tone48k.opus tone.wv mono48k.wv
  tone48k.wv tone.mpc mono48k.mpc tone48k.mpc tone.m4a
  tone.oga tagged.mp3 deep20.flac link.flac tagged.aac tagged.dts tagged.m4a
  tagged.flac tagged.ogg tagged.opus tagged.wv tagged.mpc padded.mp3
  padded.ogg tone.aiff tone.au tone.caf tone.w64
ffmpeg-player: tone.m4a tone.oga tagged.aac tagged.dts tagged.m4a
flac-player: tone.flac mono48k.flac tone48k.flac deep20.flac link.flac
  tagged.flac
vorbis-player: tone.ogg mono48k.ogg tone48k.ogg tagged.ogg padded.ogg
mp3-player: tone.mp3 mono48k.mp3 tone48k.mp3 tagged.mp3 padded.mp3
midi-player: tune.mid
opus-player: tone.opus mono48k.opus tone48k.opus tagged.opus
wavpack-player: tone.wv mono48k.wv tone48k.wv tagged.wv padded.wv
musepack-player: tone.mpc mono48k.mpc tone48k.mpc tagged.mpc
sndfile-player: tone.wav mono48k.wav tone48k.wav tone.aiff tone.au tone.caf
  tone.w64
'

player_list=$(printf '%s\n' "$claims" | sed -n 's/^\([a-z0-9/-]*\):.*/\1/p')
max_claim_ms=2000
printf 'stdin line\n' >"$tmp/stdin.txt"

claimed_by() {  # claimed_by PLAYER: its list from $claims
  printf '%s\n' "$claims" | awk -v p="$1:" '
    $1 ~ /:$/ { on = ($1 == p); $1 = "" }
    on { print }'
}

# claim PLAYER FILE: sets rc, ms (duration) and out (bytes on stdout).  The
# claim's stdin is a file the test shell holds open too, so a player that
# reads its stdin moves the shared offset and "stdin_read" is set.  The
# environment names the player's directory, as the plugin's does.
claim() {
  exec 3<"$tmp/stdin.txt"
  start=$(now_ms)
  prog=$(program "$1")
  VELL_PLAYERS_DIR=${prog%/*} timeout 20 "$prog" isOurFile "$2" 0<&3 \
    >"$tmp/claim.out" 2>/dev/null
  rc=$?
  ms=$(($(now_ms) - start))
  out=$(wc -c <"$tmp/claim.out")
  IFS= read -r line <&3
  stdin_read=yes
  [ "$line" = "stdin line" ] && stdin_read=no
  exec 3<&-
}

report=''
for p in $player_list; do
  [ -x "$(program "$p")" ] || { bad "$p: not an executable in $players"; continue; }
  mine=" $(claimed_by "$p" | tr '\n' ' ') "
  slowest=0 slowest_file=''
  for f in $all_files; do
    case $mine in *" $f "*) want=0 ;; *) want=1 ;; esac
    claim "$p" "$f"
    got=1
    [ "$rc" -eq 0 ] && got=0
    if [ "$got" -eq "$want" ]; then ok; else
      bad "$p isOurFile $f: exit $rc, expected $([ "$want" -eq 0 ] && echo 0 || echo non-zero)"
    fi
    if [ "$ms" -le "$max_claim_ms" ]; then ok; else
      bad "$p isOurFile $f took $ms ms"
    fi
    if [ "$out" -eq 0 ]; then ok; else bad "$p isOurFile $f wrote $out bytes to stdout"; fi
    if [ "$stdin_read" = no ]; then ok; else bad "$p isOurFile $f read its stdin"; fi
    if [ "$ms" -gt "$slowest" ]; then slowest=$ms slowest_file=$f; fi
  done
  report="$report$p: slowest claim $slowest ms ($slowest_file)$nl"
done

# --- generic players side by side -------------------------------------------

# Two copies of ffmpeg-player, a file that is no player and a directory, with
# flac-player: whichever copy is asked claims what only ffmpeg decodes (they
# don't ask each other in a circle, nor both decline), and neither claims
# what flac-player claims.
pair=$tmp/pair
mkdir -p "$pair/subdir"
ln -s "$players/ffmpeg-player" "$pair/ffmpeg-player"
cp "$players/ffmpeg-player" "$pair/generic copy"
ln -s "$players/flac-player" "$pair/flac-player"
echo 'not a player' >"$pair/README"
for p in ffmpeg-player 'generic copy'; do
  for f in tone.m4a tone.flac; do
    want=0
    [ "$f" = tone.flac ] && want=1
    VELL_PLAYERS_DIR=$pair timeout 20 "$pair/$p" isOurFile "$f" \
      </dev/null >/dev/null 2>&1
    rc=$?
    if [ "$rc" -eq "$want" ]; then ok; else
      bad "$p beside another generic player: isOurFile $f: exit $rc, expected $want"
    fi
  done
done

# --- what ffmpeg-player runs -------------------------------------------------

# Copied among programs that are no players (rm, tee), ffmpeg-player runs
# none of them: not by hand, not from PATH, not with a guard variable in
# the user's environment (which doesn't keep it from claiming either).
# Asked for another directory (as the plugin asks), it asks the players
# there: flac-player claims keep.flac.
bin=$tmp/bin
mkdir "$bin" "$tmp/keep"
cp "$players/ffmpeg-player" "$bin/ffmpeg-player"
ln -s "$(command -v rm)" "$bin/rm"
ln -s "$(command -v tee)" "$bin/tee"
cp tone.flac "$tmp/keep/keep.flac"
cp tone.m4a "$tmp/keep/keep.m4a"
for how in 'path' 'PATH' 'guard-0' 'other-dir'; do
  for f in keep.flac keep.m4a; do
    (
      cd "$tmp/keep" || exit 1
      case $how in
        path) "$bin/ffmpeg-player" isOurFile "$f" ;;
        PATH) PATH=$bin:$PATH ffmpeg-player isOurFile "$f" ;;
        guard-0) FFMPEG_PLAYER_ASKING=0 "$bin/ffmpeg-player" isOurFile "$f" ;;
        other-dir) VELL_PLAYERS_DIR=$players "$bin/ffmpeg-player" isOurFile "$f" ;;
      esac
    ) </dev/null >/dev/null 2>&1
    rc=$?
    want=0
    [ "$how:$f" = other-dir:keep.flac ] && want=1
    if [ "$rc" -eq "$want" ]; then ok; else
      bad "ffmpeg-player ($how) isOurFile $f: exit $rc, expected $want"
    fi
  done
  if cmp -s tone.flac "$tmp/keep/keep.flac" && cmp -s tone.m4a "$tmp/keep/keep.m4a" &&
    [ ! -e "$tmp/keep/isOurFile" ]; then ok; else
    bad "ffmpeg-player ($how) beside rm and tee: it ran them"
  fi
done
for guard in 0 1 "$$"; do
  FFMPEG_PLAYER_ASKING=$guard VELL_PLAYERS_DIR=$players \
    "$players/ffmpeg-player" isOurFile tone.m4a </dev/null >/dev/null 2>&1
  rc=$?
  if [ "$rc" -eq 0 ]; then ok; else
    bad "ffmpeg-player with FFMPEG_PLAYER_ASKING=$guard: isOurFile tone.m4a: exit $rc"
  fi
done

# A player that never answers doesn't hold up ffmpeg-player's claim for
# long, and what it started is ended with it.
hung=$tmp/hung
mkdir "$hung"
ln -s "$players/ffmpeg-player" "$hung/ffmpeg-player"
# Its sleep is this test's own: a time no other run gives it.
nap=60.$$
printf '#!/bin/sh\nsleep %s\nexit 1\n' "$nap" >"$hung/hangs"
chmod +x "$hung/hangs"
start=$(now_ms)
VELL_PLAYERS_DIR=$hung "$hung/ffmpeg-player" isOurFile tone.wav \
  </dev/null >/dev/null 2>&1
rc=$?
ms=$(($(now_ms) - start))
if [ "$rc" -eq 0 ] && [ "$ms" -lt 15000 ]; then ok; else
  bad "ffmpeg-player beside a player that hangs: exit $rc after $ms ms"
fi
left=$(ps -e -o stat= -o pid= -o args= |
  awk -v t="$nap" '$1 !~ /^Z/ && $3 == "sleep" && $4 == t { print $2 }')
if [ -z "$left" ]; then ok; else
  bad "ffmpeg-player beside a player that hangs: left its sleep running"
  # shellcheck disable=SC2086 # process ids
  kill -KILL $left
fi

# A player past the plugin's 31 is never asked: 33 players that note that
# they were asked, beside ffmpeg-player, and the table as the plugin's own
# scan lists it.
if [ -n "$vell_host" ]; then
  many=$tmp/many
  mkdir "$many"
  ln -s "$players/ffmpeg-player" "$many/ffmpeg-player"
  i=0
  while [ "$i" -lt 33 ]; do
    printf '#!/bin/sh\necho "${0##*/}" >>"%s"\nexit 1\n' "$tmp/asked" \
      >"$many/p$i"
    chmod +x "$many/p$i"
    i=$((i + 1))
  done
  : >"$tmp/asked"
  VELL_PLAYERS_DIR=$many "$many/ffmpeg-player" isOurFile tone.wav \
    </dev/null >/dev/null 2>&1
  "$vell_host" players --dir "$many" >"$tmp/table" 2>&1
  table=$(awk '/^ / && $1 ~ /^[0-9]+$/ && $2 != "ffmpeg-player" { print $2 }' \
    "$tmp/table" | sort)
  asked=$(sort "$tmp/asked")
  if [ "$asked" = "$table" ] && [ "$(wc -l <"$tmp/asked")" -le 31 ]; then ok; else
    bad "ffmpeg-player asked$nl$asked${nl}instead of the table's$nl$table"
  fi
fi

# --- usage -------------------------------------------------------------------

for p in $player_list; do
  for args in 'bogus tone.wav' 'isOurFile' 'play' '' 'play tone.wav extra'; do
    # shellcheck disable=SC2086 # the words of $args are the arguments
    "$(program "$p")" $args </dev/null >/dev/null 2>&1
    rc=$?
    if [ "$rc" -eq 2 ]; then ok; else bad "$p $args: exit $rc, expected 2"; fi
  done
done

# --- play --------------------------------------------------------------------

# play PLAYER FILE OUT: runs the player as the plugin does, argv[0] "foo" and
# fd 0 closed, PCM to OUT, stderr to OUT.err.  Sets rc.
play() {
  timeout 60 bash -c 'exec -a foo "$0" play "$1" 0<&-' \
    "$players/$1" "$2" >"$3" 2>"$3.err"
  rc=$?
}

# stats FILE: "frames peak_l peak_r unequal crossings_l crossings_r" of s16le
# stereo PCM; crossings count sign changes, two per cycle of a sine.
stats() {
  od -An -v -td2 -w4 "$1" | awk '
    {
      l = $1; r = $2
      if (l != r) d++
      al = l < 0 ? -l : l; ar = r < 0 ? -r : r
      if (al > ml) ml = al
      if (ar > mr) mr = ar
      if (NR > 1 && (l < 0) != (pl < 0)) zl++
      if (NR > 1 && (r < 0) != (pr < 0)) zr++
      pl = l; pr = r
    }
    END { printf "%d %d %d %d %d %d\n", NR, ml, mr, d, zl, zr }'
}

# peak of FILE's first channel decoded at its own rate, as the level that a
# player must keep.
source_peak() {
  ffmpeg -nostdin -v error -i "file:$1" -map 0:a:0 -f s16le -ac 1 pipe:1 |
    od -An -v -td2 -w2 |
    awk '{ a = $1 < 0 ? -$1 : $1; if (a > m) m = a } END { print m + 0 }'
}

within() {  # within VALUE TARGET PERCENT
  awk -v v="$1" -v t="$2" -v p="$3" \
    'BEGIN { d = v - t; if (d < 0) d = -d; exit !(d <= t * p / 100) }'
}

# Reference PCM: the WAV file's samples as ffmpeg reads them, and the FLAC
# file's as flac decodes them.
ffmpeg -nostdin -v error -i file:tone.wav -f s16le -ar 44100 -ac 2 pipe:1 \
  >"$tmp/ref.wav.pcm" || exit 1
flac -s -d -c --force-raw-format --endian=little --sign=signed tone.flac \
  >"$tmp/ref.flac.pcm" || exit 1
cmp -s "$tmp/ref.wav.pcm" "$tmp/ref.flac.pcm" ||
  { echo "tone.flac does not hold tone.wav's samples" >&2; exit 1; }
# What an ID3 tag in front of AAC, DTS or MP4 must not change: the file
# without it, as ffmpeg decodes it.
for f in tone.aac tone.dts fragments.m4a; do
  ffmpeg -nostdin -v error -i "file:$f" -f s16le -ar 44100 -ac 2 pipe:1 \
    >"$tmp/ref.${f#*.}.pcm" || exit 1
done
# The tune rendered by timidity into a WAV file, whose format is fixed
# (little-endian, signed 16-bit, here 44.1 kHz stereo): the player's raw
# output flags must give the same samples.
timidity -idqq -Ow --output-stereo --output-16bit -s 44100 \
  -o "$tmp/tune.wav" tune.mid </dev/null &&
  ffmpeg -nostdin -v error -i "file:$tmp/tune.wav" -f s16le -ar 44100 -ac 2 \
    pipe:1 >"$tmp/ref.mid.pcm" || exit 1

# player file kind reference
#   kind:  tone   440 Hz left, 660 Hz right, source length
#          mono   440 Hz, left equal to right, the source's level
#          midi   the tune: non-silent, the notes' length plus a ring-out
#          same   the reference exactly (the file without its tag, as
#                 ffmpeg decodes it), at the source's length
#   length: exact (lossless) or lossy, or "-" where the kind decides
#   reference: a PCM file the output must equal, or "-"
# Lossless sources have exactly the source's frames; lossy ones may differ
# by up to two MP3 frames.  Each Ogg player also plays the other codecs in
# Ogg, which the plugin starts it on when it knows the file type from a file
# of its own.
plays='
ffmpeg-player tone.wav     tone exact ref.wav.pcm
ffmpeg-player tone.flac    tone exact ref.flac.pcm
ffmpeg-player tone.ogg     tone lossy -
ffmpeg-player tone.mp3     tone lossy -
ffmpeg-player mono48k.wav  mono exact -
ffmpeg-player mono48k.mp3  mono lossy -
ffmpeg-player deep20.flac  mono exact -
ffmpeg-player tone48k.wav  tone exact -
ffmpeg-player tone48k.ogg  tone lossy -
ffmpeg-player tagged.aac   same lossy ref.aac.pcm
ffmpeg-player tagged.dts   same lossy ref.dts.pcm
ffmpeg-player tagged.m4a   same lossy ref.m4a.pcm
flac-player   tone.flac    tone exact ref.flac.pcm
flac-player   link.flac    tone exact ref.wav.pcm
flac-player   mono48k.flac mono exact -
flac-player   deep20.flac  mono exact -
flac-player   tone48k.flac tone exact -
vorbis-player tone.ogg     tone lossy -
vorbis-player mono48k.ogg  mono lossy -
vorbis-player tone48k.ogg  tone lossy -
mp3-player    tone.mp3     tone lossy -
mp3-player    tagged.mp3   tone lossy -
mp3-player    mono48k.mp3  mono lossy -
mp3-player    tone48k.mp3  tone lossy -
midi-player   tune.mid     midi -     ref.mid.pcm
opus-player   tone.opus    tone lossy -
opus-player   mono48k.opus mono lossy -
opus-player   tone48k.opus tone lossy -
vorbis-player tone.opus    tone lossy -
vorbis-player mono48k.opus mono lossy -
opus-player   tone.ogg     tone lossy -
opus-player   mono48k.ogg  mono lossy -
opus-player   tone48k.ogg  tone lossy -
vorbis-player tone.oga     tone exact ref.wav.pcm
opus-player   tone.oga     tone exact ref.wav.pcm
wavpack-player tone.wv     tone exact ref.wav.pcm
wavpack-player mono48k.wv  mono exact -
wavpack-player tone48k.wv  tone exact -
musepack-player tone.mpc   tone lossy -
musepack-player mono48k.mpc mono lossy -
musepack-player tone48k.mpc tone lossy -
flac-player   tagged.flac  tone exact ref.flac.pcm
vorbis-player tagged.ogg   tone lossy -
vorbis-player padded.ogg   tone lossy -
opus-player   tagged.opus  tone lossy -
wavpack-player tagged.wv   tone exact ref.wav.pcm
wavpack-player padded.wv   tone exact ref.wav.pcm
musepack-player tagged.mpc tone lossy -
mp3-player    padded.mp3   tone lossy -
sndfile-player tone.wav    tone exact ref.wav.pcm
sndfile-player mono48k.wav mono exact -
sndfile-player tone48k.wav tone exact -
sndfile-player tone.aiff   tone exact ref.wav.pcm
sndfile-player tone.au     tone exact ref.wav.pcm
sndfile-player tone.caf    tone exact ref.wav.pcm
sndfile-player tone.w64    tone exact ref.wav.pcm
'

while read -r p f kind length ref <&4; do
  [ -n "$p" ] || continue
  out=$tmp/out.pcm
  play "$p" "$f" "$out"
  what="$p play $f"
  if [ "$rc" -eq 0 ]; then ok; else bad "$what: exit $rc"; continue; fi
  if [ ! -s "$out.err" ]; then ok; else
    bad "$what: wrote to stderr: $(head -c 300 "$out.err")"
  fi
  bytes=$(wc -c <"$out")
  if [ $((bytes % 4)) -eq 0 ]; then ok; else bad "$what: $bytes bytes, not whole frames"; fi
  if [ "$ref" != - ]; then
    if cmp -s "$out" "$tmp/$ref"; then ok; else bad "$what: differs from $ref"; fi
  fi
  # shellcheck disable=SC2046 # six numbers
  set -- $(stats "$out")
  n=$1 peak_l=$2 peak_r=$3 unequal=$4 cross_l=$5 cross_r=$6
  case $kind in
    midi)
      lo=$frames hi=$((frames + 3 * rate))
      if [ "$n" -ge "$lo" ] && [ "$n" -le "$hi" ]; then ok; else
        bad "$what: $n frames, expected $lo to $hi"
      fi
      if [ "$peak_l" -gt 1000 ] && [ "$peak_r" -gt 1000 ]; then ok; else
        bad "$what: peaks $peak_l/$peak_r, nearly silent"
      fi
      continue
      ;;
  esac
  slack=0
  [ "$length" = lossy ] && slack=2304
  d=$((n - frames))
  [ "$d" -lt 0 ] && d=$((-d))
  if [ "$d" -le "$slack" ]; then ok; else
    bad "$what: $n frames, expected $frames (+-$slack)"
  fi
  [ "$kind" = same ] && continue
  # Per second, a 440 Hz sine crosses zero 880 times and a 660 Hz one 1320
  # times; counted over the frames that came out, taken as 44100 a second.
  # A wrong rate, a wrong channel order or swapped bytes shows here.
  case $kind in
    tone) want_l=$((880 * n / rate)) want_r=$((1320 * n / rate)) ;;
    mono) want_l=$((880 * n / rate)) want_r=$((880 * n / rate)) ;;
  esac
  if within "$cross_l" "$want_l" 2 && within "$cross_r" "$want_r" 2; then ok; else
    bad "$what: $cross_l/$cross_r zero crossings, expected $want_l/$want_r"
  fi
  if [ "$kind" = mono ]; then
    if [ "$unequal" -eq 0 ]; then ok; else bad "$what: $unequal frames with left != right"; fi
    src=$(source_peak "$f")
    if within "$peak_l" "$src" 3; then ok; else
      bad "$what: peak $peak_l, the source's is $src"
    fi
  fi
done 4<<EOF
$plays
EOF

# --- awkward names -----------------------------------------------------------

# Each player's file is copied under names that break careless quoting, read
# as options, commands, URLs or home directories, or trip up $(...) (which
# drops a trailing newline).  "@" stands for the extension.  Relative names
# are given from inside their directory, and all names also as absolute
# paths; every one must be claimed and play exactly as the plain name does.
names_dir=$tmp/names
mkdir -p "$names_dir/http:/host"
non_utf8=$(printf '\377\376')
set -- 'with space.@' '-lead.@' '-' '|pipe.@' '~tilde.@' 'dollar$HOME.@' \
  "it's \"quoted\".@" 'back`id`tick.@' 'a:b.@' 'file:x.@' '#hash #1.@' \
  "new${nl}line.@" "${non_utf8}bytes.@" "nl-end.@$nl" 'http://host/x.@'

# named_info PLAYER FILE: the info channel's lines of a songInfo query.
named_info() {
  VELL_INFO_FD=5 timeout 20 bash -c 'exec "$0" songInfo "$1" 0<&-' \
    "$players/$1" "$2" 5>&1 >/dev/null 2>/dev/null
}

owners='
ffmpeg-player tone.m4a
flac-player   mono48k.flac
vorbis-player mono48k.ogg
mp3-player    tone.mp3
midi-player   tune.mid
opus-player   mono48k.opus
wavpack-player mono48k.wv
musepack-player mono48k.mpc
sndfile-player mono48k.wav
'
while read -r p src <&4; do
  [ -n "$p" ] || continue
  play "$p" "$src" "$tmp/plain.pcm"
  [ "$rc" -eq 0 ] || { bad "$p play $src: exit $rc"; continue; }
  # The songInfo query (of the players that answer it) tells the same.
  case $p in midi-player) plain_info=- ;; *) plain_info=$(named_info "$p" "$src") ;; esac
  case $plain_info in
    - | "length "[1-9]*) ok ;;
    *) bad "$p songInfo $src told [$plain_info]" ;;
  esac
  ext=${src##*.}
  for name in "$@"; do
    case $name in *@*) name=${name%@*}$ext${name##*@} ;; esac
    cp "$m/$src" "$names_dir/$name" || { bad "cannot make $name"; continue; }
    cd "$names_dir" || exit 1
    for path in "$name" "$names_dir/$name"; do
      shown=$(printf '%s' "$path" | od -An -c | tr -s ' \n' ' ')
      claim "$p" "$path"
      if [ "$rc" -eq 0 ]; then ok; else bad "$p isOurFile [$shown]: exit $rc"; fi
      play "$p" "$path" "$tmp/named.pcm"
      if [ "$rc" -eq 0 ] && cmp -s "$tmp/plain.pcm" "$tmp/named.pcm"; then ok; else
        bad "$p play [$shown]: exit $rc, or not the same PCM as $src"
      fi
      if [ "$plain_info" = - ] || [ "$(named_info "$p" "$path")" = "$plain_info" ]
      then ok; else
        bad "$p songInfo [$shown]: not what it tells of $src"
      fi
    done
    cd "$m" || exit 1
    rm -f "$names_dir/$name"
  done
done 4<<EOF
$owners
EOF

# --- closing the pipe early --------------------------------------------------

# Five minutes of each kind: long enough that a player that keeps decoding
# after its reader has gone takes far longer to end than one that stops.
# Repeating the samples (FLAC) or whole files (MP3, chained Ogg) is cheap;
# the tune is slowed down by giving it 1 tick per quarter note instead of 96,
# so each note lasts 48 s (six notes for the 3-second tune).
copies=100
repeat() {  # repeat FILE: FILE $copies times over
  i=0
  while [ "$i" -lt "$copies" ]; do cat "$1"; i=$((i + 1)); done
}
raw_flac() {  # raw_flac CHANNELS RATE OUT: s16le on stdin to FLAC
  flac -s -0 -f --force-raw-format --endian=little --sign=signed --bps=16 \
    --channels="$1" --sample-rate="$2" -o "$3" -
}
ffmpeg -nostdin -v error -i file:mono48k.wav -f s16le pipe:1 >"$tmp/mono.pcm"
repeat "$tmp/ref.wav.pcm" | raw_flac 2 44100 long.flac &&
  repeat "$tmp/mono.pcm" | raw_flac 1 48000 long48.flac || exit 1
repeat tone.ogg >long.ogg
repeat mono48k.ogg >long48.ogg
repeat tone.mp3 >long.mp3
{ printf 'MThd\000\000\000\006\000\000\000\001\000\001'; tail -c +15 tune.mid; } \
  >long.mid
# Opus streams one after the other (opusdec plays on past the repeated
# serial number); WavPack and Musepack from the repeated samples (Musepack
# at its lowest quality, which encodes fastest).
repeat tone.opus >long.opus
repeat "$tmp/ref.wav.pcm" >"$tmp/long.pcm"
wavpack -q -y --raw-pcm=44100,16,2 "$tmp/long.pcm" -o long.wv &&
  repeat "$tmp/mono.pcm" | wavpack -q -y --raw-pcm=48000,16,1 - -o long48.wv &&
  sox -t raw -r 44100 -c 2 -b 16 -e signed "$tmp/long.pcm" long.wav &&
  sox -t raw -r 48000 -c 1 -b 16 -e signed "$tmp/long.pcm" long48.wav &&
  mpcenc --silent --quality 0 long.wav long.mpc || exit 1
rm -f "$tmp/long.pcm"

# Runs the player in its own process group, as the plugin does, and reads
# 1000 bytes.  Sets closed_ms (pipe closed), end_ms (player gone) and pgid;
# what it says on standard error goes to $tmp/close.err.
close_early() {
  rm -f "$tmp/pgid" "$tmp/closed"
  timeout 60 setsid bash -c 'echo $$ >"$0"; exec -a foo "$1" play "$2" 0<&-' \
    "$tmp/pgid" "$players/$1" "$2" 2>"$tmp/close.err" |
    { head -c 1000 >/dev/null; exec 0<&-; now_ms >"$tmp/closed"; }
  end_ms=$(now_ms)
  closed_ms=$(cat "$tmp/closed" 2>/dev/null || echo "$end_ms")
  pgid=$(cat "$tmp/pgid" 2>/dev/null || echo 0)
}

group_members() {  # group_members PGID: the pids still in that group
  ps -e -o pgid= -o pid= | awk -v g="$1" '$1 == g { print $2 }'
}

closes='
ffmpeg-player long.flac
ffmpeg-player long48.flac
flac-player   long.flac
flac-player   long48.flac
vorbis-player long.ogg
vorbis-player long48.ogg
mp3-player    long.mp3
midi-player   long.mid
opus-player   long.opus
vorbis-player long.opus
opus-player   long.ogg
opus-player   long48.ogg
wavpack-player long.wv
wavpack-player long48.wv
musepack-player long.mpc
sndfile-player long48.wav
'
while read -r p f <&4; do
  [ -n "$p" ] || continue
  start=$(now_ms)
  play "$p" "$f" /dev/null
  full_ms=$(($(now_ms) - start))
  [ "$rc" -eq 0 ] || bad "$p play $f: exit $rc"
  close_early "$p" "$f"
  latency=$((end_ms - closed_ms))
  report="$report$p: $f ends $latency ms after the close (whole file: $full_ms ms)$nl"
  if [ "$latency" -le 2000 ] && [ $((latency * 4)) -le "$full_ms" ]; then ok; else
    bad "$p play $f ended $latency ms after its pipe was closed (the whole file takes $full_ms ms)"
  fi
  # A stop is no news: nothing for the user's terminal.
  if [ ! -s "$tmp/close.err" ]; then ok; else
    bad "$p play $f, stopped: wrote to stderr: $(head -c 300 "$tmp/close.err")"
  fi
  left=''
  if [ "$pgid" -gt 1 ]; then
    tries=0
    left=$(group_members "$pgid")
    while [ -n "$left" ] && [ "$tries" -lt 10 ]; do
      sleep 0.05
      tries=$((tries + 1))
      left=$(group_members "$pgid")
    done
  else
    left='(no process group recorded)'
  fi
  if [ -z "$left" ]; then ok; else
    bad "$p play $f left processes behind: $(echo "$left" | tr '\n' ' ')"
    [ "$pgid" -gt 1 ] && kill -KILL "-$pgid" 2>/dev/null
  fi
done 4<<EOF
$closes
EOF

# A seek run of musepack-player cuts the stream into a directory of its
# own, removed as soon as the cut is open; one left by a run that was killed
# while it cut is removed by the next run once that run's process is gone.
cuts=$tmp/cuts
mkdir "$cuts" || exit 1
sh -c 'exit 0' &
gone=$!
wait "$gone"
mkdir "$cuts/musepack-player.$gone.left" "$cuts/musepack-player.$$.mine"
(
  export TMPDIR="$cuts" VELL_START_MS=1000 VELL_INFO_FD=2
  play musepack-player long.mpc "$tmp/cut.pcm"
)
left=$(cd "$cuts" && ls)
if [ -s "$tmp/cut.pcm" ] && [ "$left" = "musepack-player.$$.mine" ]; then ok; else
  bad "musepack-player seek run: $(wc -c <"$tmp/cut.pcm") bytes, left in its TMPDIR: $left"
fi

# --- song info ---------------------------------------------------------------

# The players that tell length and tags answer the songInfo query: their
# claim says "songinfo" on the info channel, and the query, run as the
# plugin runs it (fd 0 closed, standard output /dev/null), tells on the
# channel what a play run tells there, quickly and without writing a byte
# elsewhere.  The tags come whole, in UTF-8 (Latin-1 ID3v1 and RIFF INFO
# text converted), with a newline made a space, in any locale.

# song_info PLAYER FILE: sets rc, ms and info, the channel's lines (a pipe,
# read to its end) of the songInfo query; its standard error goes to
# $tmp/info.err.
song_info() {
  start=$(now_ms)
  info=$(VELL_INFO_FD=5 timeout 20 bash -c 'exec "$0" songInfo "$1" 0<&-' \
    "$players/$1" "$2" 5>&1 >"$tmp/info.out" 2>"$tmp/info.err")
  rc=$?
  ms=$(($(now_ms) - start))
}

# play_info PLAYER FILE [START_MS]: sets rc and said, the channel's lines
# of a play run but "seekable" and the empty line a player writes to learn
# whether the channel is still open (read to the end, so those of its
# background job too); the PCM goes to $tmp/info.pcm.
play_info() {
  said=$(VELL_INFO_FD=5 VELL_START_MS=${3:-} timeout 60 \
    bash -c 'exec -a foo "$0" play "$1" 0<&-' "$players/$1" "$2" \
    5>&1 >"$tmp/info.pcm" 2>"$tmp/info.err" | grep -v -e '^seekable$' -e '^$')
  rc=$?
}

# claim_info PLAYER FILE: sets claim_said, the channel's lines of a claim.
claim_info() {
  claim_said=$(VELL_INFO_FD=5 VELL_PLAYERS_DIR=$players timeout 20 \
    "$players/$1" isOurFile "$2" 5>&1 </dev/null >/dev/null 2>&1)
}

lines_of() {  # lines_of TEXT: TEXT's lines, sorted, but the start line
  printf '%s\n' "$1" | grep -v '^start ' | sort
}

info_players=' flac-player mp3-player vorbis-player opus-player wavpack-player
  musepack-player ffmpeg-player sndfile-player '
max_info_ms=2000

# Every format of formats.txt whose player tells length and title, in the
# media made from it; and the same, tagged.
tg=$m/tagged
mkdir "$tg" || exit 1
(
  cd "$tg" || exit 1
  src=$m/tone.wav
  ff() {  # ff OUT OPTIONS...: ffmpeg from tone.wav, with the seven tags
    out=$1
    shift
    ffmpeg -nostdin -v error -i "$src" -fflags +bitexact -flags:a +bitexact \
      -metadata artist=Band -metadata author=Band -metadata title=Sweep \
      -metadata album=Disc -metadata track=7 -metadata date=2001 \
      -metadata genre=Pop -metadata comment=Note "$@" "$out"
  }
  flac -s -f -T ARTIST=Band -T TITLE=Sweep -T ALBUM=Disc -T TRACKNUMBER=7 \
    -T DATE=2001 -T GENRE=Pop -T COMMENT=Note -o tone.flac "$src" &&
    oggenc -Q -a Band -t Sweep -l Disc -N 7 -d 2001 -G Pop -c COMMENT=Note \
      -o tone.ogg "$src" &&
    opusenc --quiet --artist Band --title Sweep --album Disc --tracknumber 7 \
      --date 2001 --genre Pop --comment COMMENT=Note "$src" tone.opus &&
    lame --quiet -b 128 --ta Band --tt Sweep --tl Disc --tn 7 --ty 2001 \
      --tg Pop --tc Note --id3v2-only "$src" tone.mp3 &&
    wavpack -q -y -w Artist=Band -w Title=Sweep -w Album=Disc -w Track=7 \
      -w Year=2001 -w Genre=Pop -w Comment=Note "$src" -o tone.wv &&
    mpcenc --silent --artist Band --title Sweep --album Disc --track 7 \
      --year 2001 --genre Pop --comment Note "$src" tone.mpc &&
    ff tone.wav && ff tone.aiff && ff tone.m4a -c:a aac -b:a 128k &&
    ff tone-alac.m4a -c:a alac && ff tone.wma -c:a wmav2 -b:a 128k &&
    ff tone.tta -c:a tta && ff tone.oga -c:a flac
) || exit 1

# player file: the files a play run and the songInfo query are compared on;
# "tagged/" ones must tell the seven tags (those of ffmpeg-player: artist
# and title at least; in AIFF the artist, title and comment ffmpeg writes
# there) and the title "Band - Sweep".
info_cases=$(grep -v '^#' "$root/examples/formats.txt" |
  awk -v list="$info_players" '
    BEGIN { n = split(list, p, " "); for (i = 1; i <= n; i++) ok[p[i]] = 1 }
    ($4 == "lossless" || $4 == "lossy") && ($3 in ok) { print $3, $2 }')
info_cases="$info_cases
flac-player     tagged/tone.flac
vorbis-player   tagged/tone.ogg
opus-player     tagged/tone.opus
mp3-player      tagged/tone.mp3
wavpack-player  tagged/tone.wv
musepack-player tagged/tone.mpc
sndfile-player  tagged/tone.wav
sndfile-player  tagged/tone.aiff
ffmpeg-player   tagged/tone.m4a
ffmpeg-player   tagged/tone-alac.m4a
ffmpeg-player   tagged/tone.wma
ffmpeg-player   tagged/tone.tta
ffmpeg-player   tagged/tone.oga"
seven='tag album Disc
tag artist Band
tag comment Note
tag genre Pop
tag title Sweep
tag track 7
tag year 2001
title Band - Sweep'
slowest=0 slowest_file=''
while read -r p f <&4; do
  [ -n "$p" ] || continue
  what="$p songInfo $f"
  claim_info "$p" "$f"
  case "$nl$claim_said$nl" in
    *"${nl}songinfo$nl"*) ok ;;
    *) bad "$p isOurFile $f: no \"songinfo\" on the info channel" ;;
  esac
  song_info "$p" "$f"
  if [ "$rc" -eq 0 ] && [ ! -s "$tmp/info.out" ] && [ ! -s "$tmp/info.err" ]; then ok; else
    bad "$what: exit $rc, $(wc -c <"$tmp/info.out") bytes on stdout, stderr: $(head -c 200 "$tmp/info.err")"
  fi
  if [ "$ms" -le "$max_info_ms" ]; then ok; else bad "$what took $ms ms"; fi
  if [ "$ms" -gt "$slowest" ]; then slowest=$ms slowest_file="$p $f"; fi
  play_info "$p" "$f"
  if [ "$(lines_of "$info")" = "$(lines_of "$said")" ]; then ok; else
    bad "$what told$nl$info${nl}where its play run told$nl$said"
  fi
  case $info in
    "length "[1-9]*) ok ;;
    *) bad "$what told no length first:$nl$info" ;;
  esac
  case $f in
    tagged/*)
      got=$(lines_of "$info" | grep -v '^length ')
      case $p in
        ffmpeg-player)
          got=$(printf '%s\n' "$got" | grep -e '^tag artist ' -e '^tag title ' -e '^title ')
          want=$(printf '%s\n' "$seven" | grep -e '^tag artist ' -e '^tag title ' -e '^title ') ;;
        sndfile-player)
          case $f in
            *.aiff) want=$(printf '%s\n' "$seven" | grep -v -e '^tag track ' \
              -e '^tag genre ' -e '^tag album ' -e '^tag year ') ;;
            *) want=$seven ;;
          esac ;;
        *) want=$seven ;;
      esac
      if [ "$got" = "$want" ]; then ok; else
        bad "$what told$nl$got${nl}instead of$nl$want"
      fi
      ;;
  esac
done 4<<EOF2
$info_cases
EOF2
report="${report}songInfo: slowest $slowest ms ($slowest_file)$nl"

# Tags as users' files hold them, each told the same by the songInfo query
# and the play run, in the C locale (where decoders that convert to the
# locale's character set would make "?" of all but ASCII):
#   - MP3 with only an ID3v1 or only an APEv2 tag, and ID3v1 text in Latin-1;
#   - RIFF INFO text in Latin-1, and in UTF-8;
#   - a title of two lines, with an artist that is not ASCII, in every
#     player's tags.
pad() {  # pad TEXT BYTES: TEXT, then NUL bytes up to BYTES
  printf '%s' "$1"
  head -c $(($2 - $(printf '%s' "$1" | wc -c))) /dev/zero
}
id3v1() {  # id3v1 TITLE ARTIST: an ID3v1.1 tag, track 7
  printf 'TAG'
  pad "$1" 30; pad "$2" 30; pad '' 30; printf 2001; pad '' 28
  printf '\000\007\377'
}
bytes_of() { printf '%s' "$1" | wc -c; }
ape_item() {  # ape_item KEY VALUE
  le "$(bytes_of "$2")" 4; le 0 4; printf '%s\000%s' "$1" "$2"
}
apev2() {  # apev2 TITLE ARTIST: an APEv2 tag with a footer only
  size=$((8 + 6 + $(bytes_of "$1") + 8 + 7 + $(bytes_of "$2") + 32))
  ape_item Title "$1"; ape_item Artist "$2"
  printf 'APETAGEX'; le 2000 4; le "$size" 4; le 2 4; le 0 4; pad '' 8
}
info_chunk() {  # info_chunk ID TEXT: NUL-terminated, padded to an even size
  size=$(($(bytes_of "$2") + 1))
  printf '%s' "$1"; le "$size" 4; printf '%s\000' "$2"
  [ $((size % 2)) -eq 0 ] || printf '\000'
}
riff_info() {  # riff_info WAV ARTIST TITLE: WAV with a LIST/INFO chunk
  a=$(($(bytes_of "$2") + 1)) t=$(($(bytes_of "$3") + 1))
  list=$((4 + 8 + a + a % 2 + 8 + t + t % 2))
  printf 'RIFF'; le $(($(wc -c <"$1") + list)) 4
  tail -c +9 "$1"
  printf 'LIST'; le "$list" 4; printf 'INFO'
  info_chunk IART "$2"; info_chunk INAM "$3"
}
zoe=$(printf 'Zo\303\253') cafe=$(printf 'Caf\303\251 No\303\253l')
zoe1=$(printf 'Zo\353') cafe1=$(printf 'Caf\351 No\353l')
two=$(printf 'Line1\nLine2')
lame --quiet -b 128 "$m/tone.wav" "$tg/plain.mp3" || exit 1
{ cat "$tg/plain.mp3"; id3v1 Sweep Band; } >"$tg/v1.mp3"
{ cat "$tg/plain.mp3"; apev2 Sweep Band; } >"$tg/ape.mp3"
{ cat "$tg/plain.mp3"; id3v1 "$cafe1" "$zoe1"; } >"$tg/latin1.mp3"
riff_info "$m/tone.wav" "$zoe1" "$cafe1" >"$tg/latin1.wav"
riff_info "$m/tone.wav" "$zoe" "$cafe" >"$tg/utf8.wav"
(
  cd "$tg" || exit 1
  src=$m/tone.wav
  flac -s -f -T "ARTIST=$zoe" -T "TITLE=$two" -o two.flac "$src" &&
    oggenc -Q -a "$zoe" -t "$two" -o two.ogg "$src" &&
    opusenc --quiet --artist "$zoe" --title "$two" "$src" two.opus &&
    lame --quiet -b 128 --ta "$zoe" --tt "$two" --id3v2-only "$src" two.mp3 &&
    wavpack -q -y -w "Artist=$zoe" -w "Title=$two" "$src" -o two.wv &&
    mpcenc --silent --artist "$zoe" --title "$two" "$src" two.mpc &&
    ffmpeg -nostdin -v error -i "$src" -metadata "artist=$zoe" \
      -metadata "title=$two" -c:a aac -b:a 128k two.m4a
) || exit 1
tag_cases="
mp3-player      v1.mp3      Band - Sweep
mp3-player      ape.mp3     Band - Sweep
mp3-player      latin1.mp3  $zoe - $cafe
sndfile-player  latin1.wav  $zoe - $cafe
sndfile-player  utf8.wav    $zoe - $cafe
flac-player     two.flac    $zoe - Line1 Line2
vorbis-player   two.ogg     $zoe - Line1 Line2
opus-player     two.opus    $zoe - Line1 Line2
mp3-player      two.mp3     $zoe - Line1 Line2
wavpack-player  two.wv      $zoe - Line1 Line2
musepack-player two.mpc     $zoe - Line1 Line2
ffmpeg-player   two.m4a     $zoe - Line1 Line2"
while read -r p f title <&4; do
  [ -n "$p" ] || continue
  LC_ALL=C song_info "$p" "tagged/$f"
  LC_ALL=C play_info "$p" "tagged/$f"
  for got in "$info" "$said"; do
    t=$(printf '%s\n' "$got" | sed -n 's/^title //p')
    if [ "$t" = "$title" ]; then ok; else
      bad "$p on $f told the title [$t] instead of [$title]"
    fi
  done
done 4<<EOF2
$tag_cases
EOF2

# A chained Ogg Vorbis or Opus file, two songs of their own titles (3 s and
# 2 s): the songInfo query tells the first; a play run tells the second
# once the first's PCM has gone out (not while it is read), and a run from
# inside the second tells it last and plays it (an Opus run from the start:
# ffmpeg, which it seeks with, plays only a chain's first song).
sox -D -V1 -n -r 44100 -c 2 -b 16 "$tmp/two.wav" synth 2 sine 880 gain -6 &&
  oggenc -Q -a One -t First -o "$tmp/first.ogg" "$m/tone.wav" &&
  oggenc -Q -a Two -t Second -o "$tmp/second.ogg" "$tmp/two.wav" &&
  cat "$tmp/first.ogg" "$tmp/second.ogg" >"$tg/chain.ogg" &&
  opusenc --quiet --artist One --title First "$m/tone.wav" "$tmp/first.opus" &&
  opusenc --quiet --artist Two --title Second "$tmp/two.wav" "$tmp/second.opus" &&
  cat "$tmp/first.opus" "$tmp/second.opus" >"$tg/chain.opus" || exit 1
titles() { printf '%s\n' "$1" | sed -n 's/^title //p' | tr '\n' '|'; }
for pf in vorbis-player:chain.ogg opus-player:chain.opus; do
  p=${pf%%:*} f=tagged/${pf#*:}
  song_info "$p" "$f"
  if [ "$(titles "$info")" = "One - First|" ]; then ok; else
    bad "$p songInfo on a chain told the titles [$(titles "$info")]"
  fi
  play_info "$p" "$f"
  n=$(($(wc -c <"$tmp/info.pcm") / 4))
  if [ "$(titles "$said")" = "One - First|Two - Second|" ] &&
    [ "$n" -ge $((5 * 44100 - 960)) ] && [ "$n" -le $((5 * 44100 + 960)) ]
  then ok; else
    bad "$p on a chain told the titles [$(titles "$said")], $n frames"
  fi
  play_info "$p" "$f" 4000
  n=$(($(wc -c <"$tmp/info.pcm") / 4))
  from=$(printf '%s\n' "$said" | sed -n 's/^start //p')
  case $(titles "$said") in
    *"|Two - Second|") ok ;;
    *) bad "$p on a chain from 4 s told the titles [$(titles "$said")]" ;;
  esac
  want=$(((5000 - ${from:-0}) * 441 / 10))
  if [ "$n" -ge $((want - 960)) ] && [ "$n" -le $((want + 960)) ]; then ok; else
    bad "$p on a chain from 4 s: $n frames from ${from:-0} ms"
  fi
  # The channel is the command substitution's pipe, the PCM goes to head.
  said=$(VELL_INFO_FD=5 timeout 60 sh -c '
    exec 6>&1
    bash -c "exec -a foo \"\$0\" play \"\$1\" 0<&-" "$0" "$1" 5>&6 |
      head -c 100000 >/dev/null' "$players/$p" "$f" 2>/dev/null)
  case $said in
    *Second*) bad "$p on a chain told the second title before the first song's PCM was read" ;;
    *) ok ;;
  esac
done

# --- lengths and seeks -------------------------------------------------------

# rms FILE FROM COUNT: the level in dB of COUNT frames of s16le stereo PCM
# from frame FROM, left channel.
rms() {
  od -An -v -td2 -w4 -j $(($2 * 4)) -N $(($3 * 4)) "$1" |
    awk '{ s += $1 * $1; n++ }
      END {
        if (!n || !s) print -999
        else printf "%.1f\n", 10 * log(s / n / 1073741824) / log(10)
      }'
}
# differs A B AT_A AT_B: the mean difference of 4096 frames of two s16le
# stereo PCM files (left channel), per cent of B's mean level.
differs() {
  od -An -v -td2 -w4 -j $(($3 * 4)) -N 16384 "$1" >"$tmp/da"
  od -An -v -td2 -w4 -j $(($4 * 4)) -N 16384 "$2" >"$tmp/db"
  paste -d ' ' "$tmp/da" "$tmp/db" |
    awk '{ d += ($1 > $3 ? $1 - $3 : $3 - $1); s += ($3 < 0 ? -$3 : $3); n++ }
      END { if (n < 4096 || !s) print 100; else printf "%d\n", d * 100 / s }'
}

# A VBR MP3 without a Xing header (loud first, then quiet, so that the
# first frame's bitrate makes a guess of half the length): its length is
# the PCM's, within a frame, and a seek past the guess plays the rest.
sox -D -V1 -n -r 44100 -c 2 -b 16 "$tmp/loud.wav" synth 3 whitenoise gain -3 &&
  sox -D -V1 -n -r 44100 -c 2 -b 16 "$tmp/quiet.wav" synth 3 sine 440 gain -40 &&
  sox "$tmp/loud.wav" "$tmp/quiet.wav" "$tmp/vbr.wav" &&
  lame --quiet -V2 -t "$tmp/vbr.wav" "$tg/vbr.mp3" || exit 1
song_info mp3-player tagged/vbr.mp3
play_info mp3-player tagged/vbr.mp3
n=$(($(wc -c <"$tmp/info.pcm") / 4))
told=$(printf '%s\n' "$info" | sed -n 's/^length //p')
if [ -n "$told" ] && [ $((told * 441 / 10 - n)) -le 1152 ] &&
  [ $((n - told * 441 / 10)) -le 1152 ]; then ok; else
  bad "mp3-player on a VBR MP3 without a Xing header: length [$told] ms, the PCM has $n frames"
fi
for p in mp3-player ffmpeg-player; do
  play_info "$p" tagged/vbr.mp3 5000
  rest=$(($(wc -c <"$tmp/info.pcm") / 4))
  if [ "$rest" -ge $((n - 5000 * 441 / 10 - 2304)) ] && [ "$rest" -gt 0 ]; then ok; else
    bad "$p on a VBR MP3 without a Xing header, from 5 s: $rest frames (of $n)"
  fi
done

# Ten minutes of raw AC-3 and DTS (copies of a 4-second sweep, frame after
# frame): a seek near the end starts where asked, as the copy it lands in
# decodes there.  546,240 ms is 66,144 frames into copy 136 of 176,640.
sox -D -V1 -n -r 44100 -c 2 -b 16 "$tmp/sweep.wav" synth 4 \
  sine 200-5000 sine 300-7000 gain -6 || exit 1
for x in ac3 dts; do
  case $x in
    ac3) codec='-c:a ac3 -b:a 192k' ;;
    dts) codec='-strict -2 -c:a dca' ;;
  esac
  # shellcheck disable=SC2086 # options
  ffmpeg -nostdin -v error -i "$tmp/sweep.wav" -fflags +bitexact \
    -flags:a +bitexact $codec "$tmp/sweep.$x" &&
    ffmpeg -nostdin -v error -i "$tmp/sweep.$x" -f s16le -ac 2 pipe:1 \
      >"$tmp/sweep.$x.pcm" || exit 1
  [ "$(wc -c <"$tmp/sweep.$x.pcm")" -eq $((176640 * 4)) ] ||
    { bad "sweep.$x is not 176640 frames"; continue; }
  i=0
  while [ "$i" -lt 150 ]; do cat "$tmp/sweep.$x"; i=$((i + 1)); done \
    >"$tg/long.$x"
  play_info ffmpeg-player "tagged/long.$x" 546240
  off=$(differs "$tmp/info.pcm" "$tmp/sweep.$x.pcm" 2048 $((66144 + 2048)))
  if [ "$off" -le 5 ]; then ok; else
    bad "ffmpeg-player on 10 minutes of $x, from 546240 ms: differs by $off % from the place"
  fi
  rm -f "$tg/long.$x"
done

# FLAC in Ogg, started through either Ogg player (as the plugin does once
# it knows the file type from a file of theirs): it seeks, sample for
# sample, and tells its length.
ref_from=$tmp/ref.from1s.pcm
tail -c +$((44100 * 4 + 1)) "$tmp/ref.wav.pcm" >"$ref_from"
for p in vorbis-player opus-player; do
  play_info "$p" tone.oga 1000
  if [ "$(lines_of "$said")" = "length 3000" ] &&
    printf '%s\n' "$said" | grep -qx 'start 1000'; then ok; else
    bad "$p on Ogg FLAC from 1 s told$nl$said"
  fi
  if cmp -s "$tmp/info.pcm" "$ref_from"; then ok; else
    bad "$p on Ogg FLAC from 1 s: not the samples from 1 s"
  fi
done

# musepack-player with the info channel on descriptor 4, the one its cut
# file is opened on: the start goes on the channel, and the cut plays.
said=$(VELL_INFO_FD=4 VELL_START_MS=1000 timeout 60 \
  bash -c 'exec -a foo "$0" play "$1" 0<&-' "$players/musepack-player" \
  tone.mpc 4>&1 >"$tmp/info.pcm" 2>"$tmp/info.err")
n=$(($(wc -c <"$tmp/info.pcm") / 4))
case "$nl$said$nl" in
  *"${nl}start 1000$nl"*) ok ;;
  *) bad "musepack-player with the channel on 4, from 1 s, told$nl$said" ;;
esac
if [ "$n" -ge $((88200 - 2304)) ] && [ "$n" -le $((88200 + 2304)) ]; then ok; else
  bad "musepack-player with the channel on 4, from 1 s: $n frames"
fi

# Opus from 1 s starts at the tone's full level, not faded in from the
# decoder's pre-roll: its first 50 ms as loud as the 100 ms after them.
play_info opus-player tone.opus 1000
first=$(rms "$tmp/info.pcm" 0 2205)
after=$(rms "$tmp/info.pcm" 2205 4410)
if awk -v a="$first" -v b="$after" 'BEGIN { exit !(a > b - 1 && a < b + 1) }'; then ok; else
  bad "opus-player from 1 s: the first 50 ms at $first dB, the next at $after dB"
fi
# --- what a player starts ends with it --------------------------------------

# A player that tells length and title from a job beside its decoding
# waits for that job when its song has played to the end (its output
# closes when it exits, not before, and what the job says comes before
# that), and ends it when its output is closed: either way nothing is left
# in its process group once it has exited, and a closed output ends the
# player at once.  The tools that
# read length and title are slowed down by three seconds here (the
# decoders are not), so that the job still runs when the decoder is done:
# after a whole 3-second file, and after the first 1000 bytes of a long
# one.
slow=$tmp/slow
mkdir "$slow" || exit 1
{
  echo '#!/bin/sh'
  echo '# A tool that reads length and title, three seconds slower.'
  echo 'name=${0##*/}'
  echo 'case $name in'
  echo '  metaflac) case " $* " in *" --show-total-samples "* | *" --list "*) sleep 3 ;; esac ;;'
  echo '  mpg123) case " $* " in *" -R "*) sleep 3 ;; esac ;;'
  echo '  wvunpack) case " $* " in *" -ss "*) sleep 3 ;; esac ;;'
  echo '  mpcdec) case " $* " in *" -i "*) sleep 3 ;; esac ;;'
  echo '  sox) case " $* " in *" -n "*) sleep 3 ;; esac ;;'
  echo '  soxi | opusinfo | sndfile-metadata-get) sleep 3 ;;'
  echo 'esac'
  printf 'PATH=%s exec "$name" "$@"\n' "'$PATH'"
} >"$slow/tool"
chmod +x "$slow/tool"
for t in metaflac mpg123 wvunpack mpcdec sox soxi opusinfo \
  sndfile-metadata-get; do
  ln -s tool "$slow/$t"
done

# running_members PGID: the pids still running in that group (a process
# that was killed may stay a zombie until its new parent reaps it).
running_members() {
  ps -e -o pgid= -o stat= -o pid= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { print $3 }'
}

# helper_run PLAYER FILE [BYTES]: plays FILE as close_early does, with the
# slow tools: the whole song, into a FIFO that only the player holds, with
# the info channel into $tmp/info; or BYTES of it, with the channel on the
# output's pipe, so that both close at once, as a stop closes them.  Sets
# closed_ms (the song's end, or the close), end_ms (the player gone) and
# pgid.
helper_run() {
  rm -f "$tmp/pgid" "$tmp/closed" "$tmp/info" "$tmp/pcm" "$tmp/exited"
  if [ $# -eq 2 ]; then
    mkfifo "$tmp/pcm"
    {
      PATH=$slow:$PATH VELL_INFO_FD=5 timeout 60 setsid bash -c \
        'echo $$ >"$0"; exec -a foo "$1" play "$2" 0<&- 5>"$3" >"$4"' \
        "$tmp/pgid" "$players/$1" "$2" "$tmp/info" "$tmp/pcm" \
        2>"$tmp/helper.err"
      now_ms >"$tmp/exited"
    } &
    cat "$tmp/pcm" >/dev/null
    closed_ms=$(now_ms)
    wait "$!"
    end_ms=$(cat "$tmp/exited")
  else
    PATH=$slow:$PATH VELL_INFO_FD=1 timeout 60 setsid bash -c \
      'echo $$ >"$0"; exec -a foo "$1" play "$2" 0<&-' \
      "$tmp/pgid" "$players/$1" "$2" 2>"$tmp/helper.err" |
      { head -c "$3" >/dev/null; exec 0<&-; now_ms >"$tmp/closed"; }
    end_ms=$(now_ms)
    closed_ms=$(cat "$tmp/closed" 2>/dev/null || echo "$end_ms")
  fi
  pgid=$(cat "$tmp/pgid" 2>/dev/null || echo 0)
}

helpers='
flac-player     tone.flac long.flac
mp3-player      tone.mp3  long.mp3
vorbis-player   tone.ogg  long.ogg
opus-player     tone.opus long.opus
wavpack-player  tone.wv   long.wv
musepack-player tone.mpc  long.mpc
sndfile-player  tone.wav  long.wav
'
while read -r p whole long <&4; do
  [ -n "$p" ] || continue
  for how in whole closed; do
    if [ "$how" = whole ]; then
      helper_run "$p" "$whole"
      what="$p play $whole"
    else
      helper_run "$p" "$long" 1000
      what="$p play $long, closed early,"
    fi
    left=$(running_members "$pgid")
    tries=0
    while [ -n "$left" ] && [ "$tries" -lt 10 ]; do
      sleep 0.05
      tries=$((tries + 1))
      left=$(running_members "$pgid")
    done
    if [ "$pgid" -gt 1 ] && [ -z "$left" ]; then ok; else
      bad "$what with its song-info job running: left processes behind: $(echo "$left" | tr '\n' ' ')"
      [ "$pgid" -gt 1 ] && kill -KILL "-$pgid" 2>/dev/null
    fi
    if [ "$how" = whole ]; then
      if grep -q '^length [0-9]' "$tmp/info" 2>/dev/null; then ok; else
        bad "$what: its song-info job was not waited for: $(cat "$tmp/info" 2>/dev/null)"
      fi
      early=$((closed_ms - end_ms))
      if [ "$early" -lt 1000 ]; then ok; else
        bad "$what: exited $early ms before its output closed"
      fi
    else
      latency=$((end_ms - closed_ms))
      if [ "$latency" -le 1000 ]; then ok; else
        bad "$what ended $latency ms after its pipe was closed"
      fi
    fi
    if [ ! -s "$tmp/helper.err" ]; then ok; else
      bad "$what: wrote to stderr: $(head -c 300 "$tmp/helper.err")"
    fi
  done
done 4<<EOF
$helpers
EOF

# --- sndfile-player's song info -----------------------------------------------

# Its length and tags, from RIFF INFO (UTF-8, and Latin-1 as older taggers
# write it, each tag read as what it is), AIFF, AU and CAF, with a newline in a tag made a space: the
# songInfo query tells them without decoding, a play run beside
# "seekable", and a claim query with the channel says that it answers the
# query.  A WAV file streamed to a pipe, whose header could not say its
# length, gets none.  file|lines that must all be said (joined by "|")
latin1=$(printf 'B\344nd')
ffmpeg -nostdin -v error -i tone.wav -metadata artist='Bänd' \
  -metadata title="Line1${nl}Line2" -metadata album=Alb -metadata date=2021 \
  -metadata comment=Hi tags-utf8.wav &&
  sndfile-metadata-set --str-artist "$latin1" --str-title 'Swéep' tone.wav \
    tags-latin1.wav || exit 1
ffmpeg -nostdin -v error -i tone.wav -f wav - | cat >streamed.wav || exit 1
for f in tags.aiff tags.au tags.caf; do
  ffmpeg -nostdin -v error -i tone.wav -metadata artist=Band \
    -metadata author=Band -metadata title=Sweep "$f" || exit 1
done
song_infos='
tags-utf8.wav|length 3000|title Bänd - Line1 Line2|tag artist Bänd|tag title Line1 Line2|tag album Alb|tag year 2021|tag comment Hi
tags-latin1.wav|length 3000|title Bänd - Swéep|tag artist Bänd|tag title Swéep
tags.aiff|length 3000|title Band - Sweep|tag artist Band|tag title Sweep
tags.au|length 3000|title Band - Sweep|tag artist Band|tag title Sweep
tags.caf|length 3000|title Band - Sweep|tag artist Band|tag title Sweep
tone.w64|length 3000
streamed.wav|
'
sndfile=$players/sndfile-player
while IFS='|' read -r f want <&4; do
  [ -n "$f" ] || continue
  # The channel is a pipe, as the plugin's: a player may open
  # /dev/fd/$VELL_INFO_FD anew, which would empty a file.
  { VELL_INFO_FD=3 "$sndfile" songInfo "$f" 3>&1 </dev/null \
    >"$tmp/said.out" 2>&1; echo "$?" >"$tmp/rc"; } | cat >"$tmp/said"
  rc=$(cat "$tmp/rc")
  VELL_INFO_FD=3 timeout 60 bash -c 'exec -a foo "$0" play "$1" 0<&- 3>&1 >/dev/null' \
    "$sndfile" "$f" 2>/dev/null | cat >"$tmp/played"
  VELL_INFO_FD=3 "$sndfile" isOurFile "$f" 3>&1 </dev/null >/dev/null \
    2>&1 | cat >"$tmp/claimed"
  if [ "$rc" -eq 0 ] && [ ! -s "$tmp/said.out" ]; then ok; else
    bad "sndfile-player songInfo $f: exit $rc, printed $(head -c 200 "$tmp/said.out")"
  fi
  if grep -qx seekable "$tmp/played" && ! grep -qx seekable "$tmp/said" &&
    grep -qx songinfo "$tmp/claimed"; then ok; else
    bad "sndfile-player $f: play said $(tr '\n' '|' <"$tmp/played"), claim $(tr '\n' '|' <"$tmp/claimed")"
  fi
  rest=$want
  while [ -n "$rest" ]; do
    line=${rest%%|*}
    case $rest in *'|'*) rest=${rest#*|} ;; *) rest='' ;; esac
    for said in said played; do
      if grep -qxF "$line" "$tmp/$said"; then ok; else
        bad "sndfile-player $f: its $said lines lack \"$line\": $(tr '\n' '|' <"$tmp/$said")"
      fi
    done
  done
  # Nothing else: no title where the file has none, one line of each.
  if [ "$(grep -c . "$tmp/said")" -eq "$(printf '%s' "$want" | tr '|' '\n' | grep -c .)" ]; then
    ok
  else
    bad "sndfile-player songInfo $f said $(tr '\n' '|' <"$tmp/said"), expected $want"
  fi
done 4<<EOF
$song_infos
EOF

printf '%s' "$report"
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
