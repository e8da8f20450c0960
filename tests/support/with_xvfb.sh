#!/bin/sh
# with_xvfb.sh COMMAND [ARG...]: runs the command on a private Xvfb server
# and stops the server afterwards; the command's exit status is ours.
#
# The server picks a free display number itself (-displayfd) and reports it
# once it accepts clients, so runs that start side by side never race for a
# number.  Its cookie is filed for any display number, since the number is
# known only after the server has started.  -noreset: by default the server
# resets whenever its last client leaves, and a client that connects during
# the reset is turned away; a test whose only clients come and go (a
# command and xdotool) would see that now and then.
set -u

dir=$(mktemp -d "${TMPDIR:-/tmp}/vell-xvfb.XXXXXX") || exit 1
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Family ffff (any address), no display number, MIT-MAGIC-COOKIE-1.
: >"$dir/auth"
: >"$dir/display"
echo "ffff 0000 0000 0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" |
  xauth -q -f "$dir/auth" nmerge - || exit 1

Xvfb -displayfd 3 -noreset -nolisten tcp -auth "$dir/auth" -screen 0 1280x1024x24 \
  3>"$dir/display" >"$dir/log" 2>&1 &
pid=$!

tries=0
while [ "$(wc -l <"$dir/display")" -lt 1 ]; do
  tries=$((tries + 1))
  if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -gt 400 ]; then
    echo "with_xvfb.sh: Xvfb did not start" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.025
done

DISPLAY=":$(cat "$dir/display")" XAUTHORITY="$dir/auth" "$@"
