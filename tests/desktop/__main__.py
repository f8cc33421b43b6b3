"""python3 -m desktop show --workdir DIR --screenshot FILE [--seconds N] -- COMMAND [ARG...]

Starts a throwaway X11 desktop (Xvfb, a private session bus, trayer, dunst), runs COMMAND on it
and, once COMMAND's tray icon is docked, opens the icon's menu with a left click and writes a
screenshot (icon, menu and first notification). It closes the menu again and stops everything
after N seconds (default 30), on Ctrl-C, or when COMMAND ends.
"""

import argparse
import sys

from .x11 import show


def main():
    parser = argparse.ArgumentParser(prog="python3 -m desktop",
                                     description=__doc__.split("\n\n")[1])
    sub = parser.add_subparsers(dest="action", required=True)
    show_parser = sub.add_parser("show", help="run a tray applet on a headless desktop")
    show_parser.add_argument("--workdir", required=True)
    show_parser.add_argument("--screenshot", required=True)
    show_parser.add_argument("--seconds", type=int, default=30)
    show_parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("show: no COMMAND given")
    return show(args.workdir, args.screenshot, args.seconds, command)


if __name__ == "__main__":
    sys.exit(main())
