"""The progress meter in a real terminal: a tmux pane of a given width runs a slow
download, and what the pane shows (its scrollback included) is read back with
capture-pane while the transfer runs and after it ends. The meter must fit one row
at every width, follow a resize, and leave nothing behind but its summary line;
a dumb terminal gets no control sequence, Ctrl-C leaves one line saying what was
kept, and output that is not a terminal gets neither meter nor summary."""

import itertools
import os
import pty
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import CliTestCase, require_tool
from raw_peer import RawPeer, rendezvous, response, send, trickle
import servers

MiB = 1 << 20
# 4 MiB, the first 1.4 MiB in 48 KiB pieces every 0.1 s: 3 s, as long as the
# meter takes to show (after 1 s) and redraw at each width. The rest comes at
# once when the test has seen what it needs, however long that took.
BODY = bytes(range(256)) * (4 * MiB // 256)
PIECE = 48 * 1024
INTERVAL = 0.1
TRICKLED = 30 * PIECE

FULL = re.compile(
    r"^get  [0-9.]+ [KM]iB / 4\.0 MiB +[0-9]+%  [0-9.]+ [KM]iB/s( +[0-9]+:[0-9]{2} left)?$")
COMPACT = re.compile(
    r"^get [0-9.]+ [KM]iB/4\.0 MiB [0-9]+% [0-9.]+ [KM]iB/s( [0-9]+:[0-9]{2} left)?$")
# Narrower, the rate goes first; a time shown always says it is the time left.
MEDIUM = re.compile(r"^get [0-9]+% [0-9.]+ [KM]iB/s( [0-9]+:[0-9]{2} left)?$")
NARROW = re.compile(r"^get [0-9]+%( [0-9]+:[0-9]{2} left)?$")
# 1 MiB in about 2 s: enough for the meter to show and redraw a few times.
SHORT_BODY = BODY[:MiB]
SUMMARY = re.compile(r"^received 4\.0 MiB in [0-9.]+ s, [0-9.]+ [KM]iB/s$")
SHORT_SUMMARY = re.compile(r"^received 1\.0 MiB in [0-9.]+ s, [0-9.]+ [KM]iB/s$")
# Earlier output above the meter, as a terminal in use holds. tmux pushes the top
# rows of the screen into its scrollback when narrowing rewraps a line into more
# rows, and a line that starts on the top row then loses its cursor to its last
# row: a meter far enough down the screen is kept clear of that.
PROMPT = ["zelt-prompt %d" % i for i in range(6)]


class Pane:
    """One tmux server of its own with one pane running a command."""

    numbers = itertools.count()

    def __init__(self, command, columns, directory):
        self.tmux = require_tool("tmux")
        # A socket in the test's own directory: removed with it, and no other
        # tmux server is ever touched. Each pane has its own, since a stopped
        # server may still hold its socket when the next pane starts.
        self.socket = os.path.join(directory, "tmux-%d.socket" % next(Pane.numbers))
        self._run("-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", str(columns),
                  "-y", "12", command)
        self._run("set-option", "-t", "t", "history-limit", "2000")

    def _run(self, *args):
        return subprocess.run([self.tmux, "-S", self.socket, *args], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=30).stdout.decode()

    def record(self, path):
        """Appends every byte the pane's terminal receives from now on to the file."""
        self._run("pipe-pane", "-t", "t", "-o", "cat >>" + shlex.quote(path))

    def interrupt(self):
        self._run("send-keys", "-t", "t", "C-c")

    def resize(self, columns):
        self._run("resize-window", "-t", "t", "-x", str(columns), "-y", "12")

    def rows(self, joined=False):
        """Every row of the pane and its scrollback, trailing blanks cut; joined,
        the rows a long line wrapped into are one."""
        text = self._run("capture-pane", "-p", *(["-J"] if joined else []), "-t", "t",
                         "-S", "-", "-E", "-")
        rows = [row.rstrip() for row in text.split("\n")]
        while rows and rows[-1] == "":
            rows.pop()
        return rows

    def stop(self):
        subprocess.run([self.tmux, "-S", self.socket, "kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)


class ProgressMeterInTmux(CliTestCase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zelt-meter-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.outfile = os.path.join(self.dir, "object")

    def serve(self, body):
        headers = (("Content-Length", str(len(body))),)
        self.seen_enough = threading.Barrier(2)
        self.peer = RawPeer([[send(response(200, headers)),
                              trickle(body[:TRICKLED], INTERVAL, PIECE),
                              rendezvous(self.seen_enough), send(body[TRICKLED:])]])
        self.addCleanup(self.peer.stop)
        servers.write_credentials(self.home.path, "AKIDZELTTEST", "zelt/secret+key",
                                  self.peer.url)

    def start(self, columns, body=BODY, term="xterm", redirect=""):
        self.serve(body)
        terminal = ["TERM=" + term] if term is not None else []
        cli = " ".join(shlex.quote(word) for word in (
            "env", "-i", "HOME=" + self.home.path, "TZ=UTC", *terminal, harness.CLI,
            "get-object", "--bucket", "bucket", "--key", "k", "--outfile", self.outfile))
        # The pane lives on after the run, so that its end state can be read. The
        # shell traps SIGINT, so that it outlives an interrupted run and reports its
        # status, while the run itself gets the default action (a trap, unlike an
        # ignored signal, is not inherited).
        above = "; ".join("echo " + line for line in PROMPT)
        pane = Pane("trap true INT; %s; %s %s; echo status=$?; sleep 600" % (above, cli, redirect),
                    columns, self.dir)
        self.addCleanup(pane.stop)
        return pane

    def watch(self, pane, until, deadline=30):
        """Polls the pane until until(rows) holds; returns every capture seen."""
        seen = []
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            rows = pane.rows()
            seen.append(rows)
            if until(rows):
                return seen
            time.sleep(0.1)
        self.fail("the pane never showed what was awaited: %r" % seen[-1:])

    def assert_meter(self, rows, columns, pattern):
        """The pane shows exactly one meter row, of the expected form, within the width."""
        self.assertEqual(rows[:-1], PROMPT)
        self.assertLess(len(rows[-1]), columns, rows)
        self.assertRegex(rows[-1], pattern)

    def end_rows(self, pane):
        return self.watch(pane, lambda rows: any(r.startswith("status=") for r in rows))[-1]

    def assert_clean_end(self, pane, body=BODY, summary=SUMMARY):
        self.seen_enough.wait(timeout=30)
        rows = self.end_rows(pane)
        # Nothing of the meter is left, in the pane or its scrollback, but its summary.
        # The summary is a plain line, which a narrow pane wraps.
        self.assertEqual(len(pane.rows(joined=True)), len(PROMPT) + 2, rows)
        self.assertEqual(rows[:len(PROMPT)], PROMPT)
        self.assertRegex(pane.rows(joined=True)[-2], summary)
        self.assertEqual(rows[-1], "status=0")
        with open(self.outfile, "rb") as f:
            self.assertTrue(f.read() == body)

    def test_meter_fits_the_width_and_is_erased(self):
        for columns, pattern in ((120, FULL), (50, COMPACT), (20, NARROW)):
            with self.subTest(columns=columns):
                pane = self.start(columns)
                seen = self.watch(pane, lambda rows: any("%" in r for r in rows))
                # Let it redraw a few times at this width.
                time.sleep(1)
                self.assert_meter(pane.rows(), columns, pattern)
                for rows in seen:
                    self.assertLessEqual(len(rows), len(PROMPT) + 1, rows)
                self.assert_clean_end(pane)
                pane.stop()

    def test_meter_follows_a_resize_and_leaves_no_rows_behind(self):
        pane = self.start(120)
        self.watch(pane, lambda rows: any("left" in r for r in rows))
        widths = ((50, COMPACT), (20, NARROW), (120, FULL), (30, MEDIUM), (14, NARROW))
        for columns, pattern in widths:
            pane.resize(columns)
            # A shrink may rewrap the drawn line for a moment; the next redraw
            # (every 0.2 s) clears it.
            self.watch(pane, lambda rows: rows[:-1] == PROMPT and re.match(pattern, rows[-1]))
            self.assert_meter(pane.rows(), columns, pattern)
        self.assert_clean_end(pane)

    def test_a_dumb_terminal_gets_no_control_sequence(self):
        for term in ("dumb", None):
            with self.subTest(term=term):
                raw = os.path.join(self.dir, "raw-%s" % (term or "unset"))
                pane = self.start(60, SHORT_BODY, term)
                pane.record(raw)
                self.watch(pane, lambda rows: rows and re.match(
                    r"^get +[0-9.]+ [KM]iB / 1\.0 MiB +[0-9]+%", rows[-1]))
                self.assert_clean_end(pane, SHORT_BODY, SHORT_SUMMARY)
                with open(raw, "rb") as f:
                    shown = f.read()
                self.assertIn(b"\rget ", shown)
                self.assertNotIn(b"\x1b", shown)
                pane.stop()

    def test_ctrl_c_erases_the_meter_and_says_what_was_kept(self):
        with open(self.outfile, "wb") as f:
            f.write(b"the old file\n")
        before = os.stat(self.outfile)
        pane = self.start(100)
        self.watch(pane, lambda rows: rows and "%" in rows[-1])
        pane.interrupt()
        rows = self.end_rows(pane)
        # No "^C" over a meter's remains: the row holds the line alone.
        self.assertEqual(rows, PROMPT + ["interrupted: nothing was written to " + self.outfile,
                                         "status=130"])
        after = os.stat(self.outfile)
        self.assertEqual((after.st_ino, after.st_size, after.st_mtime_ns),
                         (before.st_ino, before.st_size, before.st_mtime_ns))

    def test_no_meter_and_no_summary_when_standard_error_is_not_a_terminal(self):
        log = os.path.join(self.dir, "stderr.log")
        pane = self.start(100, SHORT_BODY, redirect="2>&1 | cat >" + shlex.quote(log))
        self.assertEqual(self.end_rows(pane), PROMPT + ["status=0"])
        with open(log, "rb") as f:
            self.assertEqual(f.read(), b"")
        with open(self.outfile, "rb") as f:
            self.assertTrue(f.read() == SHORT_BODY)


class InterruptWhileTheFileIsStored(CliTestCase):
    def test_a_signal_held_until_the_file_is_whole_says_so(self):
        """SIGINT while the new file is being linked to its name (strace holds the
        run in linkat, with the signals held): the signal ends the run only once
        the file is whole, and the line says so."""
        strace = require_tool("strace")
        directory = tempfile.mkdtemp(prefix="zelt-meter-")
        self.addCleanup(shutil.rmtree, directory, True)
        headers = (("Content-Length", str(len(SHORT_BODY))),)
        peer = RawPeer([[send(response(200, headers)), trickle(SHORT_BODY, INTERVAL, PIECE)]])
        self.addCleanup(peer.stop)
        servers.write_credentials(self.home.path, "AKIDZELTTEST", "zelt/secret+key", peer.url)
        outfile = os.path.join(directory, "new")
        trace = os.path.join(directory, "trace")
        leader, follower = pty.openpty()
        argv = [strace, "-f", "--seccomp-bpf", "-qq", "-o", trace, "-e", "trace=linkat",
                "-e", "inject=linkat:delay_exit=1500000", harness.CLI, "get-object",
                "--bucket", "bucket", "--key", "k", "--outfile", outfile]
        # The leak checker's ptrace at exit is not allowed under strace.
        env = {"PATH": os.environ.get("PATH", ""), "TZ": "UTC", "HOME": self.home.path,
               "TERM": "xterm", "ASAN_OPTIONS": "detect_leaks=0"}
        child = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=follower)
        os.close(follower)
        signalled = []

        def signal_once_linked():
            if not signalled and os.path.exists(outfile):
                with open("/proc/%d/task/%d/children" % (child.pid, child.pid)) as f:
                    os.kill(int(f.read().split()[0]), signal.SIGINT)
                signalled.append(True)

        shown = harness.read_terminal(leader, child, signal_once_linked, wait=0.01, deadline=60)
        child.communicate(timeout=30)
        os.close(leader)
        self.assertTrue(signalled, shown)
        # strace ends as its child did.
        self.assertEqual(child.returncode, -signal.SIGINT, shown)
        self.assertIn(b"interrupted: %s holds the whole object\r\n" % outfile.encode(), shown)
        with open(outfile, "rb") as f:
            self.assertTrue(f.read() == SHORT_BODY)
        with open(trace) as f:
            self.assertIn("(DELAYED)", f.read())


if __name__ == "__main__":
    unittest.main()
