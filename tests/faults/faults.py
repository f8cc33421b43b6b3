#!/usr/bin/python3
"""The fault and bad-input table: the real taverlin program on a headless desktop that is
missing a piece, or whose programs misbehave, or that starts it oddly.

Each row of ROWS below is one CTest test (tests/faults/CMakeLists.txt runs `faults.py --row NAME`).
A row sets up the desktop (which pieces run, what the fake pidof, pkill and gamemoded do, how the
applet is started) and then runs its steps against the applet through the tray, the way a user
would: left and right clicks on the icon, the keyboard in the menu. Every row ends with the applet
still alive, unless it ends it through "Exit" and then requires exit status 0.

Guards of "not hung" are generous (COMMAND_GUARD); no step asserts a speed. Where a row measures
a time (the freezes of libnotify behind a server that never answers), it prints it and writes it
to --measured.

    faults.py --row NAME --applet PATH [--launcher PATH] [--measured FILE] [--keep]
    faults.py --list
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import table  # noqa: E402
from desktop.base import STATUS_OFF, STATUS_ON, rss_kib, wait_until  # noqa: E402
from desktop.table import check  # noqa: E402

# "Promptly": far above what a command takes (milliseconds), far below a hang.
COMMAND_GUARD = 10.0
START_GUARD = 20.0
EIGHT_MIB = 8 * 1024 * 1024

# The menu as the keyboard reaches it: Down goes to the first entry that can be chosen, which
# is "Game Mode On" while the daemon is believed stopped and "Game Mode Off" while it is believed
# running; the entry after it that can be chosen is "Exit".
TOGGLE_DOWNS = 1
EXIT_DOWNS = 2

STATE = {False: "not running", True: "running"}
SUMMARY = {False: STATUS_OFF.encode(), True: STATUS_ON.encode()}


# ---- fake programs that misbehave --------------------------------------------------------

PIDOF_8_MIB_STDOUT = f"""
/usr/bin/head -c {EIGHT_MIB} /dev/zero | /usr/bin/tr '\\0' '7'
"""
PIDOF_8_MIB_STDERR = f"""
/usr/bin/head -c {EIGHT_MIB} /dev/zero | /usr/bin/tr '\\0' 'e' >&2
exit 1
"""


def slow_pkill(fakes):
    """A pkill that stops the fake daemon after 3 s, long enough to signal the applet while its
    command waits for the shell."""
    return f"""
echo "pkill $*" >>'{fakes.calls}'
/bin/sleep 3
[ -s '{fakes.pid_file}' ] && /bin/kill $(/bin/cat '{fakes.pid_file}') 2>/dev/null
/bin/rm -f '{fakes.pid_file}'
"""


# ---- the table ---------------------------------------------------------------------------
#
# bus:     "private" (with a notification server as `server` says) or "unreachable" (the bus
#          address names a socket nobody listens on: no session bus at all; with no address at
#          all, libdbus and GLib would start a bus of their own through dbus-launch wherever
#          dbus-x11 is installed, which is a desktop without a notification server again)
# server:  "dunst", "none" (nothing owns the name) or "mute" (owns it and never answers)
# tray:    whether trayer runs when the applet starts
# daemon:  whether the fake gamemoded runs when the applet starts
# fakes:   program -> None (not on PATH) or a shell body (or a function of the fakes giving one)
# argv:    how the applet is started: None (its path), ("hex", BYTES) or ("none",) through the
#          launcher of tests/support
# display: "x" (the desktop's X server), "none" (neither DISPLAY nor WAYLAND_DISPLAY set) or
#          "unreachable" (DISPLAY and WAYLAND_DISPLAY name a server and a socket nobody serves)
# steps:   see Runner

ROWS = {
    "tray_appears_late": dict(
        doc="no tray host at start, then one starts: the applet keeps running, its icon appears",
        tray=False,
        steps=[("notified", False), ("tray_away_for", 2.0), ("start_tray",), ("docked", False),
               ("command", True), ("exit",)]),
    "tray_restarts": dict(
        doc="the tray host killed and restarted: the icon comes back",
        steps=[("started", False), ("kill_tray",), ("tray_away_for", 1.0), ("start_tray",),
               ("docked", False), ("command", True), ("command", False), ("exit",)]),
    "no_notification_server": dict(
        doc="no notification server: start and both commands complete promptly, the tray tells "
            "the state",
        server="none",
        steps=[("started", False), ("command", True), ("command", False), ("exit",)]),
    "no_session_bus": dict(
        doc="no session bus at all: start and both commands complete promptly, the tray tells "
            "the state",
        bus="unreachable",
        steps=[("started", False), ("command", True), ("command", False), ("exit",)]),
    "mute_notification_server": dict(
        doc="a notification server that takes its name and never answers: the freezes of "
            "libnotify, measured",
        server="mute", long=True,
        steps=[("measure_start",), ("measure_command", True), ("exit",)]),
    "gamemoded_missing": dict(
        doc="gamemoded missing from PATH: \"Game Mode On\" still turns the tray to running",
        fakes={"gamemoded": None},
        steps=[("started", False), ("command", True), ("ran", "gamemoded", 0),
               ("command", False), ("exit",)]),
    "pkill_missing": dict(
        doc="pkill missing from PATH: \"Game Mode Off\" turns the tray to not running, the daemon "
            "runs on",
        daemon=True, fakes={"pkill": None},
        steps=[("started", True), ("command", False), ("daemon_runs", True), ("exit",)]),
    "pidof_writes_8_mib": dict(
        doc="a pidof that writes 8 MiB: running, no hang",
        fakes={"pidof": PIDOF_8_MIB_STDOUT},
        steps=[("started", True), ("command", False), ("exit",)]),
    "pidof_writes_only_to_stderr": dict(
        doc="a pidof that writes only to standard error (8 MiB of it): not running, no hang",
        fakes={"pidof": PIDOF_8_MIB_STDERR},
        steps=[("started", False), ("command", True), ("exit",)]),
    "signals_during_command": dict(
        doc="SIGINT and SIGQUIT during a command's wait for the shell: ignored, the command "
            "completes",
        daemon=True, fakes={"pkill": slow_pkill},
        steps=[("started", True), ("command_with_signals", False, [signal.SIGINT, signal.SIGQUIT]),
               ("command", True), ("exit",)]),
    # The name reaches libnotify byte for byte; GLib, building the D-Bus message, logs a
    # critical warning and sends "[Invalid UTF-8]" in its place, hence "any" application name.
    "argv0_not_utf8": dict(
        doc="an invocation name that is not UTF-8: no crash, the tray shows",
        argv=("hex", b"./\xff\xfe-taverlin-\xc3"),
        steps=[("started", False, "any"), ("command", True, "any"), ("exit",)]),
    "argv0_4_kib": dict(
        doc="an invocation name of 4 KiB: no crash, the tray shows",
        argv=("hex", b"./" + b"t" * 4094),
        steps=[("started", False), ("command", True), ("exit",)]),
    "argv_empty": dict(
        doc="an empty argument vector: no crash, the tray shows",
        argv=("none",),
        steps=[("started", False), ("command", True), ("exit",)]),
    # Started before the desktop's display exists, as an autostart entry can be: a plain
    # failure that says why, no abort and no core dump.
    "no_display": dict(
        doc="no display at all: one line on standard error naming what was tried, status 1",
        display="none", tray=False, server="none",
        steps=[("fails_without_display", ["X11 (DISPLAY is not set)"])]),
    "display_unreachable": dict(
        doc="an X11 display and a Wayland socket nobody serves: Wayland tried, then X11, one "
            "line naming both, status 1",
        display="unreachable", tray=False, server="none",
        steps=[("fails_without_display",
                ['Wayland display "wayland-unserved"', 'X11 display ":{unserved}"'])]),
    "valgrind_memcheck": dict(
        doc="under valgrind memcheck, start, 20 commands and \"Exit\": no definite leak and no "
            "invalid access in this project's code",
        long=True, valgrind=True,
        steps=[("started", False), ("toggles", 20), ("exit",), ("valgrind_verdict",)]),
    "cycles_500": dict(
        doc="500 \"Game Mode On\"/\"Game Mode Off\" cycles: resident memory stays flat, every "
            "notification arrives",
        long=True,
        steps=[("started", False), ("cycles", 500), ("exit",)]),
}


class Runner(table.Row):
    """Runs one row on a desktop of its own."""

    REPORT_SECONDS = 10

    def __init__(self, name, row, args):
        super().__init__(name, row, args)
        self.icon = None
        self.notified = 0  # Notify calls seen so far
        self.believed = False
        self.measured = []
        self.button = 3  # of the last click on the icon (the first choice uses the left one)
        self.exited = False  # the row ended the applet
        # Under valgrind everything is some ten times slower.
        slow = 10 if row.get("valgrind") else 1
        self.command_guard = COMMAND_GUARD * slow
        self.start_guard = START_GUARD * slow

    def measure(self, what, seconds):
        line = f"{self.name}: {what}: {seconds:.2f} s"
        self.measured.append(line)
        self.log("measured " + line)

    # ---- set-up ----

    def body(self):
        row, desk = self.row, self.desk
        desk.start_display()
        desk.start_bus()
        if row.get("server", "dunst") == "dunst":
            desk.start_notification_server()
        elif row.get("server") == "mute":
            desk.start_mute_notification_server()
        if row.get("tray", True):
            desk.start_tray()
        fakes = desk.fake_programs()
        for program, script in row.get("fakes", {}).items():
            if script is None:
                fakes.remove(program)
            else:
                fakes.write(program, script(fakes) if callable(script) else script)
        if row.get("daemon", False):
            fakes.start_daemon()
        self.start_applet()
        for step in row["steps"]:
            getattr(self, "step_" + step[0])(*step[1:])
            self.check_alive(step[0])
        self.check_output()

    def run(self):
        super().run()
        if self.args.measured and self.measured:
            with open(self.args.measured, "w") as f:
                f.write("\n".join(self.measured) + "\n")

    def start_applet(self):
        env = self.desk.app_env()
        if self.row.get("bus") == "unreachable":
            env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.desk.work}/no-bus-here"
        display = self.row.get("display", "x")
        if display == "none":
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        elif display == "unreachable":
            env["DISPLAY"] = f":{self.unserved_display()}"
            env["WAYLAND_DISPLAY"] = "wayland-unserved"
        argv = self.row.get("argv")
        if argv is None:
            command = [self.args.applet]
        elif argv[0] == "hex":
            command = [self.args.launcher, "--argv0-hex", argv[1].hex(), self.args.applet]
        else:
            command = [self.args.launcher, "--no-arguments", self.args.applet]
        if self.row.get("valgrind"):
            self.valgrind_log = os.path.join(self.desk.work, "valgrind.log")
            command = ["/usr/bin/valgrind", "--tool=memcheck", "--leak-check=full",
                       "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                       "--num-callers=50", "--fullpath-after=", f"--log-file={self.valgrind_log}"
                       ] + command
        self.started = time.monotonic()
        self.app_env_seen = env
        self.app = self.desk.spawn(command, env=env, name="taverlin")

    # ---- checks used by the steps ----

    def check_alive(self, after):
        check(self.app.alive() or self.exited,
              f"the applet ended (status {self.app.popen.returncode}) after the step {after}")

    def check_output(self):
        """Sanitizer reports in the applet's own output (a sanitized build prints them there)."""
        text = self.app.output()
        for mark in ("runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"):
            check(mark not in text, f"the applet's output holds a sanitizer report:\n{text}")

    def wait_notified(self, state, app_name="argv0", timeout=None):
        self.notified += 1
        timeout = timeout or self.command_guard
        _, call = self.desk.bus.wait_notify(self.notified, timeout)
        check(call[3] == SUMMARY[state],
              f"notification {self.notified} says {call[3]!r}, not {SUMMARY[state]!r}")
        check(call[1:3] == (0, b"info") and call[4] == b"" and call[7] == 3000,
              f"notification {self.notified} is not the status notification: {call!r}")
        if app_name == "argv0":
            argv = self.row.get("argv")
            expected = (os.fsencode(self.args.applet) if argv is None
                        else argv[1] if argv[0] == "hex" else None)
            if expected is not None:
                check(call[0] == expected,
                      f"the application name is {call[0][:80]!r}, not argv[0] {expected[:80]!r}")
            else:
                check(call[0] != b"", "the application name is empty")

    def notifications_expected(self):
        return self.row.get("server", "dunst") != "none" and self.row.get("bus") != "unreachable"

    def docked(self, state, after=0.0):
        _, self.icon = self.desk.x.wait_docked(self.app.pid, self.start_guard, after)
        self.desk.x.wait_picture(self.icon, STATE[state], self.command_guard)

    # ---- steps ----

    def step_started(self, state, app_name="argv0"):
        """Start-up: the state's notification (if a server can get it), then the icon in the
        tray with the state's picture."""
        self.believed = state
        if self.notifications_expected():
            self.wait_notified(state, app_name, self.start_guard)
        self.docked(state)

    def step_notified(self, state):
        self.believed = state
        self.wait_notified(state, timeout=self.start_guard)

    def step_tray_away_for(self, seconds):
        """The scenario's pause: the tray comes `seconds` after it went (or after the start, for
        a desktop that had none), as a panel that starts late or restarts after a crash. That
        the icon stayed undocked meanwhile is seen in step_docked."""
        time.sleep(seconds)

    def step_start_tray(self):
        self.tray_started = time.monotonic()
        self.desk.start_tray()

    def step_kill_tray(self):
        self.tray_gone = time.monotonic()
        self.desk.kill_tray()
        # The X server hands the embedded icon back to the root window as the tray dies.
        self.desk.x.wait_event(lambda e: e[1] == "undocked" and e[2] == self.icon,
                               self.command_guard, "the icon to leave the killed tray",
                               after=self.tray_gone)
        check(self.desk.x.docked_windows(self.app.pid) == [], "docked after the tray died")

    def step_docked(self, state):
        """The icon docks in the tray that started, and was docked nowhere while there was
        none."""
        self.docked(state, after=self.tray_started)
        early = self.desk.x.events_since(
            getattr(self, "tray_gone", 0.0), lambda e: e[1] == "docked" and e[3] == self.app.pid
            and e[0] < self.tray_started)
        check(not early, f"docked without a tray: {early}")

    def next_button(self):
        """The button of the next click on the icon: the buttons alternate, so that no two
        presses of one button come close enough to be a double click."""
        self.button = 3 if self.button == 1 else 1
        return self.button

    def choose(self, downs):
        """A choice from the menu (see next_button)."""
        return self.desk.choose(self.app.pid, self.icon, downs, self.next_button(),
                                self.command_guard)

    def step_command(self, state, app_name="argv0"):
        """"Game Mode On" (state True) or "Game Mode Off" (False): the picture and, where a
        server can get it, the notification follow; the applet answers the next click."""
        check(state != self.believed, "the table asks for a command the menu does not offer")
        self.choose(TOGGLE_DOWNS)
        self.believed = state
        if self.notifications_expected():
            self.wait_notified(state, app_name)
        self.desk.x.wait_picture(self.icon, STATE[state], self.command_guard)

    def step_command_with_signals(self, state, signals):
        """The command, with the signals sent to the applet alone while it waits for the
        shell (the fake pkill takes 3 s)."""
        calls = len(self.desk.fakes.command_log())
        chosen = self.choose(TOGGLE_DOWNS)
        # Once the fake pkill has written its line, the shell runs it and the applet waits.
        wait_until(lambda: len(self.desk.fakes.command_log()) > calls, self.command_guard,
                   "the command to start")
        for sig in signals:
            os.kill(self.app.pid, sig)
        check(self.app.alive(), "a signal ended the applet during the command")
        self.believed = state
        self.wait_notified(state)
        took = time.monotonic() - chosen
        check(took >= 2.5, f"the command ended after {took:.2f} s, before the shell did")
        self.desk.x.wait_picture(self.icon, STATE[state], self.command_guard)

    def step_ran(self, program, times):
        ran = [c for c in self.desk.fakes.command_log() if c.split()[0] == program]
        check(len(ran) == times, f"{program} ran {len(ran)} times, not {times}")

    def step_daemon_runs(self, runs):
        check((self.desk.fakes.daemon_pid() is not None) == runs,
              f"the fake daemon {'stopped' if runs else 'still runs'}")

    @staticmethod
    def unserved_display():
        """A display number no X server here serves (no socket and no lock file)."""
        number = 99
        while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            number += 1
        return number

    def step_fails_without_display(self, tried):
        """The applet ends by itself with status 1 (not a signal: no abort, no core) and says in
        one line of standard error what it tried."""
        status = self.app.wait(self.start_guard)
        self.exited = True
        output = self.app.output()
        check(status == 1, f"without a display the applet ended with status {status}:\n{output}")
        lines = [line for line in output.splitlines() if line.startswith("taverlin:")]
        check(len(lines) == 1, f"not one line from the applet on standard error:\n{output}")
        env = self.app_env_seen
        for what in tried:
            expected = what.format(unserved=env.get("DISPLAY", ":").lstrip(":"))
            check(expected in lines[0], f"{expected!r} is not named in {lines[0]!r}")
        check("Aborted" not in output and "core dumped" not in output, output)

    def step_exit(self):
        self.choose(EXIT_DOWNS)
        status = self.app.wait(self.command_guard)
        self.exited = True
        check(status == 0, f"\"Exit\" ended the applet with status {status}")

    def calls_since(self, since):
        return ", ".join(f"{member} at {t - since:.2f} s" for t, member, _ in self.desk.bus.calls
                         if t >= since)

    def step_toggles(self, count):
        for _ in range(count):
            self.step_command(not self.believed)

    def step_valgrind_verdict(self):
        """No definite leak with a frame of this project's sources anywhere in its allocation
        stack (a notification or a form the applet forgot to release is allocated inside
        libnotify or Qt), and no invalid access whose innermost frame is this project's. The
        totals are reported whatever they are."""
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        ours_at = f"({source}/src/"
        records, record = [], []
        with open(self.valgrind_log, errors="replace") as f:
            for line in f:
                text = line.split("==", 2)[-1][1:].rstrip() if line.startswith("==") else ""
                if text:
                    record.append(text)
                elif record:
                    records.append(record)
                    record = []
        if record:
            records.append(record)
        found, summary = [], []
        for record in records:
            head, frames = record[0], record[1:]
            summary += [line.strip() for line in record
                        if line.strip().startswith(("definitely lost:", "possibly lost:",
                                                    "ERROR SUMMARY:"))]
            if "definitely lost in loss record" in head and any(ours_at in f for f in frames):
                found.append("\n".join(record))
            elif head.startswith(("Invalid ", "Mismatched free", "Source and destination")) \
                    and frames and ours_at in frames[0]:
                found.append("\n".join(record))
        self.log("valgrind: " + "; ".join(summary))
        self.measured.append(f"{self.name}: " + "; ".join(summary))
        check(not found, "valgrind found in this project's code:\n" + "\n\n".join(found))

    def step_measure_start(self):
        """Start-up behind a server that never answers: the first notification holds start-up,
        so the icon comes only once libnotify has given up on each of its calls."""
        self.believed = False
        t, self.icon = self.desk.x.wait_docked(self.app.pid, 300)
        self.measure("start: exec to tray icon embedded", t - self.started)
        self.log(f"calls to the server after exec: {self.calls_since(self.started)}")
        self.desk.x.wait_picture(self.icon, STATE[False], self.command_guard)

    def step_measure_command(self, state):
        """A command behind the silent server: how long the applet is frozen after the choice,
        up to the moment it opens its menu on a click made right after the choice."""
        self.choose(TOGGLE_DOWNS)
        chosen = time.monotonic()
        self.believed = state
        # The pace of the input, not a wait for something: the press below comes after the
        # toolkit's double-click interval (400 ms), so that it is a click of its own.
        time.sleep(0.5)
        opened, menu = self.desk.open_menu(self.app.pid, self.icon, self.next_button(), 300)
        self.measure("command: choice to the applet answering a click (frozen)", opened - chosen)
        self.log(f"calls to the server after the choice: {self.calls_since(chosen)}")
        escape = time.monotonic()
        self.desk.x.key("Escape")
        self.desk.x.wait_event(lambda e: e[1] == "unmapped" and e[2] == menu,
                               self.command_guard, "Escape to close the menu", after=escape)
        self.desk.x.wait_picture(self.icon, STATE[state], self.command_guard)

    def step_cycles(self, count):
        """count cycles of "Game Mode On" and "Game Mode Off" as fast as the applet answers;
        every command's notification must arrive, and resident memory must stay flat."""
        warm_up = 10
        begin = time.monotonic()
        for cycle in range(count):
            if cycle == warm_up:
                rss_warm = rss_kib(self.app.pid)
            for state in (True, False):
                self.choose(TOGGLE_DOWNS)
                self.believed = state
                self.wait_notified(state)
        took = time.monotonic() - begin
        # The icon shows the last command's picture: the applet has handled it.
        self.desk.x.wait_picture(self.icon, STATE[False], self.command_guard)
        rss_end = rss_kib(self.app.pid)
        growth = rss_end - rss_warm
        self.measure(f"{count} cycles: time", took)
        self.log(f"measured {self.name}: resident memory after {warm_up} cycles {rss_warm} KiB, "
                 f"after {count} {rss_end} KiB, growth {growth} KiB; menus that closed by "
                 f"themselves and were opened again: {self.desk.lost_choices}")
        self.measured.append(f"{self.name}: resident memory growth over cycles {warm_up + 1} to "
                             f"{count}: {growth} KiB ({rss_warm} -> {rss_end} KiB)")
        check(self.notified == 1 + 2 * count, f"{self.notified} notifications, not {1 + 2 * count}")
        check(growth < 1024, f"resident memory grew by {growth} KiB over {count} cycles")


def own_options(parser):
    parser.add_argument("--launcher", help="tests/support's run-with-argv0, for the rows that "
                                           "start the applet with an odd argument vector")
    parser.add_argument("--measured", help="a file for what the row measured")


if __name__ == "__main__":
    sys.exit(table.main(ROWS, Runner, __doc__, own_options))
