#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus with a mock desktop notification server on it, and
# records every method call that server receives.
#
# Usage:
#   with-notification-server.sh [--no-server] CAPTURE_FILE -- COMMAND [ARG...]
#
#   CAPTURE_FILE  created (or emptied) before COMMAND starts; one line per method call received
#                 by the server on org.freedesktop.Notifications (format below).
#   --no-server   the bus has no notification server: calls to it fail at once, as on a desktop
#                 without one. CAPTURE_FILE stays empty.
#   COMMAND       run with DBUS_SESSION_BUS_ADDRESS set to the private bus and
#                 NOTIFICATION_CAPTURE set to the absolute path of CAPTURE_FILE; every other
#                 variable (DISPLAY, PATH, ...) and the standard streams are passed on unchanged.
#                 argv[0] of COMMAND is exactly the COMMAND word given here.
#
# Exit status: that of COMMAND (128+N when it was killed by signal N); 2 for a usage error; 127
# when COMMAND cannot be run; 70 (or the failing tool's status) when the bus or the server could
# not be set up, with the reason on standard error. SIGINT, SIGTERM and SIGHUP are passed to
# COMMAND. The bus, the server and their temporary files are gone when this script returns.
#
# The bus is started by dbus-run-session with a configuration of its own whose only service
# folder is a fresh empty one, so nothing is activated behind the test's back. The server is
# python3-dbusmock's notification_daemon template (ids from 1 upwards, replaces_id kept).
#
# Capture format: UTF-8 text, one call a line, fields separated by TAB. The first field is the
# method name (Notify, CloseNotification, GetCapabilities, GetServerInformation); then come the
# call's arguments in signature order:
#   - a string or number: one field; numbers in decimal, booleans as true/false;
#   - an array: its element count, then one field per element;
#   - a dictionary: its entry count, then a key field and a value field per entry (a value that
#     is neither string, number nor boolean is written in a textual form of the server's choice).
# So a Notify line (signature susssasa{sv}i) reads
#   Notify APP_NAME REPLACES_ID APP_ICON SUMMARY BODY N_ACTIONS ACTION... N_HINTS KEY VALUE... EXPIRE_TIMEOUT
# Within a field, backslash, TAB, LF and CR are written \\ \t \n \r and every other byte below
# 0x20 and 0x7f as \xHH; all other bytes stand as they are. An empty text is an empty field.
# A call's line is written before the server replies to it: once a synchronous call to the server
# has returned, its line is in CAPTURE_FILE. tests/support/notification_capture.h reads it in C++.
set -euo pipefail

usage() {
    echo "usage: $(basename "$0") [--no-server] CAPTURE_FILE -- COMMAND [ARG...]" >&2
    exit 2
}

server_args=()
if [[ ${1-} == --no-server ]]; then
    server_args+=(--no-server)
    shift
fi
[[ $# -ge 3 && $2 == -- ]] || usage
capture=$1
shift 2

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/notification-bus.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/services"

# The tests' one session bus configuration, with this bus's folders.
sed -e "s|@dir@|$work|g" -e "s|@services@|$work/services|g" \
    "$here/../desktop/session-bus.conf" >"$work/bus.conf"

# Signals meant for this script go to the server process, which passes them on to COMMAND; the
# bus ends once the server process has. COMMAND keeps this script's standard streams (through
# file descriptors 3 and 4), while what the bus daemon itself prints goes to a log that is shown
# only when the setup failed.
forward() {
    [[ -s $work/server.pid ]] && kill -s "$1" "$(cat "$work/server.pid")" 2>/dev/null || true
}
for signal in INT TERM HUP; do
    trap "forward $signal" "$signal"
done
exec 3<&0 4>&2
dbus-run-session --config-file="$work/bus.conf" -- \
    /usr/bin/python3 "$here/notification-server.py" "${server_args[@]}" --stderr-fd 4 \
    --capture "$capture" --pid-file "$work/server.pid" -- "$@" <&3 3<&- 2>"$work/bus.log" &
session=$!
while kill -0 "$session" 2>/dev/null; do
    wait "$session" || true
done
status=0
wait "$session" || status=$?
if [[ ! -e $work/server.pid ]]; then
    echo "$(basename "$0"): the private bus could not be set up (status $status):" >&2
    cat "$work/bus.log" >&2
    [[ $status -ne 0 ]] || status=70
fi
exit "$status"
