#!/usr/bin/env bash
# Installs what is missing, builds Taverlin and starts it.
#
# On a graphical desktop (DISPLAY or WAYLAND_DISPLAY set) the applet starts there and runs until
# its "Exit". Without one it brings up a throwaway headless desktop (Xvfb, a private session bus,
# trayer as the system tray, dunst for notifications: the test desktop of tests/desktop), starts
# the applet on it, writes a screenshot of the tray icon with its menu open and the first
# notification, says where, and stops it all after 30 seconds or on Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh"
build=${TAVERLIN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target taverlin
applet="$build/src/taverlin"

if [[ -n ${DISPLAY-} || -n ${WAYLAND_DISPLAY-} ]]; then
    echo "Starting Taverlin on your desktop; its icon is in the system tray (\"Exit\" ends it)."
    exec "$applet"
fi

echo "No graphical desktop here: showing Taverlin on a headless one."
PYTHONPATH="$root/tests" exec /usr/bin/python3 -m desktop show \
    --workdir "$build/headless-desktop" --screenshot "$build/taverlin-headless.png" \
    --seconds 30 -- "$applet"
