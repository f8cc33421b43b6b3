#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) whose screen reports the given resolution, and
# ends the server afterwards, also when the command fails or the script is interrupted.
#
# Usage: run-under-xvfb.sh DPI -- COMMAND [ARG...]
#
# The server takes the first free display number itself (-displayfd), so runs in parallel never
# meet. COMMAND gets DISPLAY, QT_QPA_PLATFORM=xcb and a private XDG_RUNTIME_DIR; its exit status
# is the script's.
set -euo pipefail

if [ $# -lt 3 ] || [ "$2" != "--" ]; then
    echo "usage: $0 DPI -- COMMAND [ARG...]" >&2
    exit 2
fi
dpi=$1
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/taverlin-xvfb.XXXXXX")
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -dpi "$dpi" -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!

# The server writes its display number once it accepts clients.
for _ in $(seq 1 200); do
    if [ -s "$work/display" ]; then
        break
    fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
if [ ! -s "$work/display" ]; then
    echo "Xvfb did not report a display" >&2
    exit 1
fi

mkdir -m 700 "$work/runtime"
status=0
DISPLAY=":$(tr -d '[:space:]' <"$work/display")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
    "$@" || status=$?
exit "$status"
