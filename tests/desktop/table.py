"""The table scripts' command line and the frame each row runs in.

A table script (tests/faults/faults.py, tests/trays/*.py) has a table ROWS, row name -> a dict
with the row's `doc` (and `long=True` for a row that runs for minutes), and a subclass of Row
whose body() runs one row on a desktop the frame has started. CTest runs one test per row
(the CMake function table_tests of tests/CMakeLists.txt reads --list):

    SCRIPT --list                    # NAME long|short DOC, one row a line
    SCRIPT --row NAME --applet PATH [--out DIR] [--keep] [the script's own options]

A row passes, prints "[NAME] passed: DOC" and exits with 0; it fails with an AssertionError (a
check of the row, or a Timeout of the desktop), prints what it saw (Row.report_failure) and
"[NAME] FAILED: REASON", and exits with 1; it is skipped (exit status SKIPPED) when Row.prepare
finds the desktop cannot be had here. Any other exception is an error of the test itself: the
report, then Python's traceback, and exit status 1.

Only the standard library is needed here: --list runs wherever Python does.
"""

import argparse
import os
import time

SKIPPED = 77


class RowFailed(AssertionError):
    """What a row found wrong."""


class Skipped(Exception):
    """The row cannot run here (a program its desktop needs is missing)."""


def check(condition, message):
    if not condition:
        raise RowFailed(message)


class Row:
    """One row on a desktop of its own: run() starts the desktop, runs body() in it, and prints
    the failure report while the desktop still runs.

    A script's subclass writes body() and may add to the report (report_more), choose another
    desktop (new_desktop) or prepare what is needed before it (prepare)."""

    # The X events of the report: those of the last so many seconds, or (None) the whole row's.
    REPORT_SECONDS = None
    # The tail of the applet's output that the report shows.
    REPORT_OUTPUT = 4000

    def __init__(self, name, row, args):
        self.name = name
        self.row = row
        self.args = args
        self.desk = None
        self.app = None  # the applet's Process, once the row has started it
        self.began = time.monotonic()

    def log(self, text):
        print(f"[{self.name}] {text}", flush=True)

    # ---- what a script writes or changes ----

    def prepare(self):
        """Before the desktop: raise Skipped when the row cannot run here."""

    def new_desktop(self):
        from .x11 import Desktop
        return Desktop(keep_work=self.args.keep)

    def body(self):
        raise NotImplementedError

    def close(self):
        """After body(), passed or failed, before the desktop ends."""

    def report_more(self):
        """The script's own part of the failure report."""

    def shot(self, label):
        """A screenshot of the screen as <out>/<label>.png when --out is given; its path."""
        if not self.args.out:
            return None
        os.makedirs(self.args.out, exist_ok=True)
        path = os.path.join(self.args.out, f"{label}.png")
        self.desk.screenshot(path)
        self.log(f"screenshot {path}")
        return path

    # ---- the frame ----

    def run(self):
        self.prepare()
        self.began = time.monotonic()
        try:
            with self.new_desktop() as desk:
                self.desk = desk
                try:
                    self.body()
                except BaseException:
                    self.report_failure()
                    raise
                finally:
                    self.close()
        finally:
            self.log(f"took {time.monotonic() - self.began:.1f} s")

    def report_failure(self):
        """What the row saw, for a person to tell why it failed. Each part that cannot be had
        says so and the others still come: the report must not hide the failure."""
        for part in (self.report_x, self.report_more, self.report_bus, self.report_commands,
                     self.report_screenshot, self.report_applet):
            try:
                part()
            except Exception as error:  # noqa: BLE001 (the report must not hide the failure)
                self.log(f"(no full report: {error})")

    def report_x(self):
        x = getattr(self.desk, "x", None)
        if x is None:
            return
        if self.REPORT_SECONDS is None:
            self.log("X events and input of the row:\n" + x.timeline(self.began))
        else:
            since = max(self.began, time.monotonic() - self.REPORT_SECONDS)
            self.log(f"X events and input of the last {self.REPORT_SECONDS} s:\n"
                     + x.timeline(since))

    def report_bus(self):
        if self.desk is None or self.desk.bus is None:
            return
        summaries = [a[3].decode("utf-8", "replace") for _, a in self.desk.bus.notifies()]
        self.log(f"notifications ({len(summaries)}): {summaries[-12:]}")

    def report_commands(self):
        if self.desk is None or self.desk.fakes is None:
            return
        ran = self.desk.fakes.command_log()
        self.log(f"commands run ({len(ran)}): {ran[-12:]}")

    def report_screenshot(self):
        if self.desk is not None:
            self.shot("failure")

    def report_applet(self):
        if self.app is not None:
            self.log(f"applet alive: {self.app.alive()}; its output:\n"
                     f"{self.app.output()[-self.REPORT_OUTPUT:]}")


def main(rows, row_class, doc, options=None):
    """The command line of a table script: `doc` is the script's docstring (its first
    paragraph is the description), `options(parser)` adds the script's own options. Returns
    the exit status."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--list", action="store_true",
                        help="print the rows, one a line: NAME long|short DOC")
    parser.add_argument("--row", help="the row to run (see --list)")
    parser.add_argument("--applet", help="the program under test")
    parser.add_argument("--out", help="a folder for the screenshots and logs")
    parser.add_argument("--keep", action="store_true", help="keep the desktop's work folder")
    if options is not None:
        options(parser)
    args = parser.parse_args()
    if args.list:
        for name, row in rows.items():
            print(f"{name} {'long' if row.get('long') else 'short'} {row['doc']}")
        return 0
    if args.row not in rows or not args.applet:
        parser.error("--row NAME (see --list) and --applet PATH are needed")
    args.applet = os.path.abspath(args.applet)
    if args.out:
        args.out = os.path.abspath(args.out)
    name = args.row
    try:
        row_class(name, rows[name], args).run()
    except Skipped as reason:
        print(f"[{name}] skipped: {reason}", flush=True)
        return SKIPPED
    except AssertionError as failure:
        print(f"[{name}] FAILED: {failure}", flush=True)
        return 1
    print(f"[{name}] passed: {rows[name]['doc']}", flush=True)
    return 0
