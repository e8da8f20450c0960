#!/bin/sh
# install_test.sh SOURCE_DIR CMAKE C_COMPILER CXX_COMPILER
#
# Builds the plugin and vell-host in a tree of their own, installs them
# under a prefix other than the configured one, moves the installed tree
# and removes the build tree; then the installed vell-host must find the
# plugin installed beside it, claim and play a file through it.  The
# plugin's folder holds the plugin alone: the host loads every file there.
# An install undone by the uninstall target leaves no file behind.
set -u
src=$1
cmake=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
run() {
  "$@" >"$tmp/log" 2>&1 || {
    cat "$tmp/log"
    fail "$*"
  }
}

players=$tmp/players
run "$cmake" -S "$src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER="$3" -DCMAKE_CXX_COMPILER="$4" \
  -DVELL_PLAYERS_DIR="$players" -DCMAKE_INSTALL_PREFIX="$tmp/configured" \
  -DVELL_BUILD_TESTS=OFF -DVELL_BUILD_BENCH=OFF
run "$cmake" --build "$tmp/build" -j2 --target vell vell-host
run "$cmake" --install "$tmp/build" --prefix "$tmp/staged"
# The host library goes where vell-host finds it, out of the linker's path.
[ -f "$tmp/staged/lib/vell/libvellhost.so" ] || fail "no lib/vell/libvellhost.so"
# The uninstall target undoes an install: nothing of it is left.
run "$cmake" --install "$tmp/build" --prefix "$tmp/again"
run "$cmake" --build "$tmp/build" --target uninstall
left=$(find "$tmp/again" ! -type d)
[ -z "$left" ] || fail "uninstall left $left"
[ ! -e "$tmp/again/lib/vell" ] && [ ! -e "$tmp/again/share/vell" ] ||
  fail "uninstall left vell's directories"
rm -rf "$tmp/build"
mv "$tmp/staged" "$tmp/opt"
host=$tmp/opt/bin/vell-host
plugin=$tmp/opt/lib/xmms/Input/libvell.so
[ -f "$plugin" ] || fail "no $plugin"
[ "$(ls -A "$(dirname "$plugin")")" = libvell.so ] ||
  fail "beside $plugin: $(ls -A "$(dirname "$plugin")")"

"$host" --help >"$tmp/help" 2>&1 || fail "vell-host --help"
grep -qF "(default: $plugin)" "$tmp/help" || {
  cat "$tmp/help"
  fail "--help doesn't name $plugin"
}

mkdir "$players"
cat >"$players/pcm" <<'PLAYER'
#!/bin/sh
case "$1" in
isOurFile)
  echo songinfo >/dev/fd/$VELL_INFO_FD
  case "$2" in *.pcm) exit 0 ;; esac; exit 1 ;;
songInfo) printf 'length 100\ntag artist A\ntag title T\n' >/dev/fd/$VELL_INFO_FD ;;
play) exec cat "$2" ;;
esac
PLAYER
chmod +x "$players/pcm"
head -c 17640 /dev/urandom >"$tmp/song.pcm"
cd "$tmp" || exit 1
claims=$("$host" claims song.pcm notes.txt 2>"$tmp/err") || {
  cat "$tmp/err"
  fail "vell-host claims"
}
# The title through the installed program's stand-in title functions.
[ "$claims" = "$(printf 'yes\tA - T\t0:00.1\tsong.pcm\nno\tnotes\t-\tnotes.txt')" ] ||
  fail "claims said: $claims"
run "$host" play --output wav:out.wav song.pcm
[ "$(soxi -s out.wav)" = 4410 ] || fail "out.wav holds $(soxi -s out.wav) frames"
echo "install_test: the installed vell-host played through $plugin"
