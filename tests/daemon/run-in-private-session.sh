#!/bin/sh
# Usage: run-in-private-session.sh BUS-CONFIG COMMAND [ARG...]
# Runs COMMAND in a process namespace of its own (so pidof and pkill see only its processes, and
# whatever it leaves behind ends with it) and on a session bus of its own made from BUS-CONFIG.
# Exits 77 (skipped) where no such namespace can be made, as for a user without the right.
set -eu
config=$1
shift
if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
    echo "cannot make a private process namespace here: skipped"
    exit 77
fi
exec unshare --pid --fork --mount-proc --kill-child \
    dbus-run-session --config-file="$config" -- "$@"
