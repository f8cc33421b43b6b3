#!/usr/bin/env bash
# Usage: run-under-harness.sh HARNESS -- COMMAND [ARG...]
# Runs COMMAND beside the mock notification server of HARNESS
# (tests/support/with-notification-server.sh), with a capture file of its own, so that tests
# run in parallel never share one. Exits with COMMAND's status.
set -euo pipefail
harness=$1
[[ ${2-} == -- ]] || { echo "usage: $(basename "$0") HARNESS -- COMMAND [ARG...]" >&2; exit 2; }
shift 2
capture=$(mktemp "${TMPDIR:-/tmp}/taverlin-applet-capture.XXXXXX")
trap 'rm -f "$capture"' EXIT
status=0
"$harness" "$capture" -- "$@" || status=$?
exit "$status"
