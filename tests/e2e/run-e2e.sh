#!/usr/bin/env bash
# Usage: run-e2e.sh ARG...   (the arguments of applet_e2e.py)
# Runs the end-to-end test in a process namespace of its own where one can be made: then pidof
# and pkill see only the test's processes, so the test can never stop a gamemoded of anyone
# else, and whatever is left behind ends with the namespace. Bash is the namespace's first
# process and reaps what is orphaned there (the daemon, once its shell has ended). Without such
# a namespace the test runs as it is and skips itself while a gamemoded of someone else runs;
# it then holds a lock that every such run on the machine takes, so that two build trees tested
# at once (as CI does) never run it side by side.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if unshare --pid --fork --mount-proc true 2>/dev/null; then
    exec unshare --pid --fork --mount-proc --kill-child \
        bash -c '/usr/bin/python3 "$0" --private-namespace "$@"; exit $?' \
        "$here/applet_e2e.py" "$@"
fi
exec flock "${TMPDIR:-/tmp}/taverlin-e2e-gamemoded.lock" /usr/bin/python3 "$here/applet_e2e.py" "$@"
