"""The test desktops: the pieces a tray applet meets on a desktop, each started and stopped on
its own, on a private display and a private session bus, in a work folder of the test's own.

- base.py: waiting (wait_until, Timeout), child processes, the fake pidof, pkill and gamemoded
  (FakePrograms), the status texts and colours, and Picture, from which every test reads what
  the screen shows;
- bus.py: the bus's start with the one configuration (session-bus.conf), BusMonitor (the one
  observer of the notifications and the tray's calls) and Bus (asking the bus);
- session.py: what both desktops share (work folder, pieces, bus, fake programs, the programs
  under test);
- x11.py: Desktop, the X11 desktop (Xvfb, bus, trayer, dunst, a mute notification server, the
  fake programs, the StatusNotifierItem watcher of sni.py, xfconfd and xfce4-panel) with
  XWatcher, which notes what the X server reports, clicks and types through XTest and reads
  the screen;
- wayland.py: WaylandDesktop (sway, a pointer of the test's own, waybar, mako, grim);
- sni.py: a bare StatusNotifierItem watcher and host (a program) and the host's side of the
  protocol for a test (Client, Item, Menu);
- table.py: the command line of the table scripts (one test per row) and the frame every row
  runs in, with its failure report.

A script puts the tests folder on its path and imports what it needs:

    sys.path.insert(0, "<source>/tests")
    from desktop import Desktop, wait_until

The names below come from their modules when first asked for, so that a script that needs only
base.py and table.py (a table's --list, which CMake reads) runs without python3-gi and
python3-xlib.

`python3 -m desktop show` (with the tests folder on PYTHONPATH) runs a program on a throwaway
X11 desktop and writes a screenshot of its tray icon with the menu open (tools/run.sh).
"""

import importlib

_MODULE_OF = dict(
    {name: "base" for name in ("CORAL", "MINT", "NOTIFICATIONS", "STATE_COLOURS", "STATUS_OFF",
                               "STATUS_ON", "WATCHER", "FakePrograms", "Picture", "Process",
                               "Timeout", "rss_kib", "wait_until")},
    Bus="bus", BusMonitor="bus", Desktop="x11", XWatcher="x11")


def __getattr__(name):
    if name not in _MODULE_OF:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f".{_MODULE_OF[name]}", __name__), name)
