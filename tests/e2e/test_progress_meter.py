"""The progress meter in a real terminal: a tmux pane of a given width runs a slow
download, and what the pane shows (its scrollback included) is read back with
capture-pane while the transfer runs and after it ends. The meter must fit one row
at every width, follow a resize, and leave nothing behind."""

import os
import re
import shlex
import shutil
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
COMPACT = re.compile(r"^get [0-9.]+ [KM]iB/4\.0 MiB [0-9]+% [0-9.]+ [KM]iB/s( [0-9]+:[0-9]{2})?$")
MEDIUM = re.compile(r"^get [0-9]+% [0-9.]+ [KM]iB/s( [0-9]+:[0-9]{2})?$")
NARROW = re.compile(r"^get [0-9]+%( [0-9]+:[0-9]{2})?$")
# Earlier output above the meter, as a terminal in use holds. tmux pushes the top
# rows of the screen into its scrollback when narrowing rewraps a line into more
# rows, and a line that starts on the top row then loses its cursor to its last
# row: a meter far enough down the screen is kept clear of that.
PROMPT = ["zelt-prompt %d" % i for i in range(6)]


class Pane:
    """One tmux server of its own with one pane running a command."""

    def __init__(self, command, columns, directory):
        self.tmux = require_tool("tmux")
        # A socket in the test's own directory: removed with it, and no other
        # tmux server is ever touched.
        self.socket = os.path.join(directory, "tmux-%d.socket" % columns)
        self._run("-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", str(columns),
                  "-y", "12", command)
        self._run("set-option", "-t", "t", "history-limit", "2000")

    def _run(self, *args):
        return subprocess.run([self.tmux, "-S", self.socket, *args], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=30).stdout.decode()

    def resize(self, columns):
        self._run("resize-window", "-t", "t", "-x", str(columns), "-y", "12")

    def rows(self):
        """Every row of the pane and its scrollback, trailing blanks cut."""
        text = self._run("capture-pane", "-p", "-t", "t", "-S", "-", "-E", "-")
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
        headers = (("Content-Length", str(len(BODY))),)
        self.seen_enough = threading.Barrier(2)
        self.peer = RawPeer([[send(response(200, headers)),
                              trickle(BODY[:TRICKLED], INTERVAL, PIECE),
                              rendezvous(self.seen_enough), send(BODY[TRICKLED:])]])
        self.addCleanup(self.peer.stop)
        servers.write_credentials(self.home.path, "AKIDZELTTEST", "zelt/secret+key",
                                  self.peer.url)
        self.outfile = os.path.join(self.dir, "object")

    def start(self, columns):
        cli = " ".join(shlex.quote(word) for word in (
            "env", "-i", "HOME=" + self.home.path, "TZ=UTC", harness.CLI, "get-object",
            "--bucket", "bucket", "--key", "k", "--outfile", self.outfile))
        # The pane lives on after the run, so that its end state can be read.
        above = "; ".join("echo " + line for line in PROMPT)
        pane = Pane("%s; %s; echo status=$?; sleep 600" % (above, cli), columns, self.dir)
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

    def assert_clean_end(self, pane):
        self.seen_enough.wait(timeout=30)
        rows = self.watch(pane, lambda rows: any(r.startswith("status=") for r in rows))[-1]
        # Nothing of the meter is left, in the pane or its scrollback.
        self.assertEqual(rows, PROMPT + ["status=0"])
        with open(self.outfile, "rb") as f:
            self.assertTrue(f.read() == BODY)

    def test_meter_fits_the_width_and_is_erased(self):
        for columns, pattern in ((120, FULL), (40, COMPACT), (20, NARROW)):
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
        widths = ((40, COMPACT), (20, NARROW), (120, FULL), (30, MEDIUM), (14, NARROW))
        for columns, pattern in widths:
            pane.resize(columns)
            # A shrink may rewrap the drawn line for a moment; the next redraw
            # (every 0.2 s) clears it.
            self.watch(pane, lambda rows: rows[:-1] == PROMPT and re.match(pattern, rows[-1]))
            self.assert_meter(pane.rows(), columns, pattern)
        self.assert_clean_end(pane)


if __name__ == "__main__":
    unittest.main()
