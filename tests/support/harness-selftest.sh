#!/usr/bin/env bash
# Checks the promises of with-notification-server.sh that every test built on it relies on: the
# command's exit status comes back, the command runs on a private bus of its own where nothing is
# activated, the server is there (or, with --no-server, is not) and the bus is gone afterwards.
# Usage: harness-selftest.sh   (prints one line per check; exit status 1 when one fails)
set -uo pipefail

harness=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/with-notification-server.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/harness-selftest.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failed=$((failed + 1))
    fi
}

status_of() {
    local status=0
    "$harness" "$work/capture" -- "$@" >/dev/null 2>&1 || status=$?
    echo "$status"
}

check "the command's exit status comes back" test "$(status_of sh -c 'exit 7')" -eq 7
check "a command killed by a signal gives 128+N" test "$(status_of sh -c 'kill -TERM $$')" -eq 143
check "a command that cannot run gives 127" test "$(status_of "$work/no-such-program")" -eq 127
check "a usage error gives 2" test "$("$harness" "$work/capture" sh 2>/dev/null; echo $?)" -eq 2

# Runs in the harness: prints the bus address and the capture's path, then how the bus answers a
# call to the notification server and to GameMode, both of which a standard session bus would
# start from their service files (dunst and gamemoded).
probe='echo "$DBUS_SESSION_BUS_ADDRESS"
echo "capture=$NOTIFICATION_CAPTURE"
for name in org.freedesktop.Notifications com.feralinteractive.GameMode; do
    if reply=$(dbus-send --session --print-reply --dest=$name /org/freedesktop/Notifications \
        org.freedesktop.Notifications.GetServerInformation 2>&1); then
        echo "$name=answered"
    else
        echo "$name=$(echo "$reply" | grep -o "org\.freedesktop\.DBus\.Error\.[A-Za-z]*" | head -n 1)"
    fi
done'

"$harness" "$work/capture" -- sh -c "$probe" >"$work/with-server" 2>&1
"$harness" --no-server "$work/capture-none" -- sh -c "$probe" >"$work/without-server" 2>&1
address=$(head -n 1 "$work/with-server")
unknown=org.freedesktop.DBus.Error.ServiceUnknown

check "the command gets a private bus" \
    test -n "$address" -a "$address" != "${DBUS_SESSION_BUS_ADDRESS-}"
check "the command is told the capture's path" \
    grep -qx "capture=$work/capture" "$work/with-server"
check "the notification server answers" \
    grep -qx org.freedesktop.Notifications=answered "$work/with-server"
check "the server's calls are captured" grep -qx GetServerInformation "$work/capture"
check "nothing is started from a service file" \
    grep -qx "com.feralinteractive.GameMode=$unknown" "$work/with-server"
check "--no-server: no notification server, none started" \
    grep -qx "org.freedesktop.Notifications=$unknown" "$work/without-server"
check "--no-server leaves the capture empty" test -e "$work/capture-none" -a ! -s "$work/capture-none"
check "the bus is gone afterwards" \
    bash -c '! DBUS_SESSION_BUS_ADDRESS=$1 dbus-send --session --print-reply \
        --dest=org.freedesktop.DBus / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1' _ "$address"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
