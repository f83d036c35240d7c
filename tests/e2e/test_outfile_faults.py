"""get-object into an outfile under faults: a nearly full file system that cannot
reserve space, a terminating signal the moment the outfile starts to change, two
runs into one path at once, a file size limit, a missing directory. After each,
an existing outfile is either the old file (bytes, mode, owner) or the whole new
object with the old file's mode and owner, a new outfile is absent or whole, and
no temporary file is left beside it.

The tests run as root: they mount a file system and give the old file to
another user, so that keeping its owner means something."""

import os
import random
import re
import resource
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

import fixtures
import harness
from harness import read, write
from raw_peer import RawPeer, rendezvous, response, send
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
MiB = 1 << 20
KiB = 1 << 10

OLD = random.Random(20).randbytes(3 * MiB)
NEW = random.Random(21).randbytes(4 * MiB)
# Two runs into one file, served at the same moment: the short object arrives
# first, the long one while the first run is still held in its final steps.
FIRST = random.Random(22).randbytes(8 * MiB)
SECOND = random.Random(23).randbytes(48 * MiB)
OLD_OWNER = (65534, 65534)
OLD_MODE = 0o640
# strace holds the program this long after each of the steps that change the
# outfile: a new name beside it (linkat), its space reserved in place
# (fallocate), the body copied into it (copy_file_range).
STRACE_DELAY_US = 1_500_000
STRACED_STEPS = "linkat,fallocate,copy_file_range"
# Every call that could put body bytes into a file: the first run of two into one
# file is held inside its first, so that the second starts while it writes.
BODY_WRITES = "write,pwrite64,writev,pwritev,pwritev2,copy_file_range,sendfile,splice"
IN_PLACE_HOLD_US = 4_000_000
FIRED = "strace's injected fault or hold never fired"
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)

# Each case: how the outfile and its surroundings are set up, and how it must end:
# "new" (the whole object, the old mode and owner), "old" (untouched, with the
# line), or "either" of the two concurrent objects.
CASES = [
    dict(name="ext2 with room for the new file beside the old", ext2_free=len(NEW) + 512 * KiB,
         expect="new"),
    dict(name="ext2 without room for the new file", ext2_free=len(NEW) - MiB, expect="old",
         line="write {outfile}: no space left on device"),
    dict(name="ext2, a hard-linked outfile that cannot grow in place",
         ext2_free=(len(NEW) - len(OLD)) // 2, hard_link=True, expect="old",
         line="write {outfile}: no space left on device"),
    # In place the body waits in TMPDIR, so only the growth must fit.
    dict(name="ext2, room for the growth of a hard-linked outfile only",
         ext2_free=len(NEW) - len(OLD) + 256 * KiB, hard_link=True, expect="new"),
    *[dict(name="%s as the outfile is replaced" % sig.name, signal=sig, expect="new")
      for sig in SIGNALS],
    *[dict(name="%s as a hard-linked outfile is overwritten" % sig.name, signal=sig,
           hard_link=True, expect="new") for sig in SIGNALS],
    dict(name="no unnamed files in the directory", no_unnamed_files=True, expect="new"),
    dict(name="two runs served at the same moment", concurrent=True, expect="either"),
    dict(name="file size limit", file_size_limit=2 * MiB, expect="old",
         line="write {outfile}: file too large"),
    dict(name="file size limit, new outfile", file_size_limit=2 * MiB, new_outfile=True,
         expect="old", line="write {outfile}: file too large"),
    dict(name="file size limit, dangling symbolic link", file_size_limit=2 * MiB,
         new_outfile=True, dangling=True, expect="old", line="write {outfile}: file too large"),
    dict(name="missing directory", outfile="missing/out", new_outfile=True, expect="old",
         line="open {outfile}: no such file or directory", nothing_sent=True),
]


class OutfileFaults(unittest.TestCase):
    def setUp(self):
        self.dir = fixtures.scratch_folder(self, "zelt-outfile-",
                                           "mount a file system and change owners")

    def ext2_volume(self, case_dir):
        """A small ext2 file system, which cannot reserve space (fallocate fails
        with EOPNOTSUPP), mounted in the case's directory."""
        return fixtures.loop_image(self.addCleanup, os.path.join(case_dir, "volume"), "ext2",
                                   16 * MiB, exact=True)

    def start(self, outfile, endpoint, case, trace=None):
        """Starts get-object into the outfile; under strace where the case injects
        a fault, strace's own record going to `trace`."""
        home = harness.Home(servers.credentials_text(ACCESS_KEY, SECRET_KEY, endpoint))
        self.addCleanup(home.cleanup)
        argv = [harness.CLI, "get-object", "--bucket", "bucket", "--key", "k",
                "--outfile", outfile]
        traced = []
        if case.get("hold_body_write"):
            traced = ["-ttt", "-P", outfile, "-e", "trace=" + BODY_WRITES,
                      "-e", "inject=%s:delay_exit=%d:when=1" % (BODY_WRITES, IN_PLACE_HOLD_US)]
        elif case.get("time_locks"):
            traced = ["-ttt", "-T", "-e", "trace=flock"]
        elif case.get("no_unnamed_files"):
            # The file system refuses O_TMPFILE in the outfile's directory, as
            # vfat does. The three opens of the check go through (the outfile,
            # its folder, and the folder again to read its flags); then each
            # O_TMPFILE is refused and the named file made instead is not.
            traced = ["-P", os.path.dirname(outfile), "-P", outfile, "-e", "trace=openat",
                      "-e", "inject=openat:error=EOPNOTSUPP:when=4+2"]
        elif "signal" in case or case.get("concurrent"):
            traced = ["-e", "trace=" + STRACED_STEPS,
                      "-e", "inject=%s:delay_exit=%d" % (STRACED_STEPS, STRACE_DELAY_US)]
        if traced:
            argv = fixtures.strace(trace, "--seccomp-bpf", *traced) + argv

        def limits():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if "file_size_limit" in case:
                hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
                resource.setrlimit(resource.RLIMIT_FSIZE, (case["file_size_limit"], hard))

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "HOME": home.path}
        if traced:
            env.update(fixtures.TRACED_ENV)
        return subprocess.Popen(argv, env=env, cwd=home.path, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=limits)

    def signal_when_changing(self, child, outfile, sig):
        """Sends `sig` to the program (strace's child) the moment the outfile or
        its directory starts to change (strace holds it in that step)."""
        def state():
            info = os.stat(outfile)
            return sorted(os.listdir(os.path.dirname(outfile))), info.st_ino, info.st_size
        before = state()
        children = "/proc/%d/task/%d/children" % (child.pid, child.pid)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and child.poll() is None:
            if state() != before:
                with open(children) as f:
                    pids = f.read().split()
                if not pids:
                    self.fail("the program ended before strace's hold let the signal in")
                os.kill(int(pids[0]), sig)
                return
            time.sleep(0.002)
        self.fail("the outfile never started to change")

    def test_outfile_is_old_or_whole_new(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.run_case(case)

    def run_case(self, case):
        place = tempfile.mkdtemp(dir=self.dir)
        if "ext2_free" in case:
            place = self.ext2_volume(place)
        outfile = os.path.join(place, case.get("outfile", "outfile"))
        names = []
        if case.get("dangling"):
            os.symlink("target", outfile)
            names.append(os.path.basename(outfile))
        if not case.get("new_outfile"):
            write(outfile, OLD)
            os.chown(outfile, *OLD_OWNER)
            os.chmod(outfile, OLD_MODE)
            names.append(os.path.basename(outfile))
            if case.get("hard_link"):
                os.link(outfile, outfile + " too")
                names.append(os.path.basename(outfile) + " too")
        if "ext2_free" in case:
            fixtures.leave_free(place, case["ext2_free"])
            names += ["filler", "lost+found"]

        traces = [os.path.join(self.dir, "strace-%d" % i) for i in range(2)]
        if case.get("concurrent"):
            both = threading.Barrier(2)
            peer = RawPeer([[rendezvous(both), send(response(200, body=FIRST))],
                            [rendezvous(both), send(response(200, body=SECOND))]])
            self.addCleanup(peer.stop)
            children = [self.start(outfile, peer.url, case, trace) for trace in traces]
        else:
            peer = RawPeer([[send(response(200, body=NEW))]])
            self.addCleanup(peer.stop)
            children = [self.start(outfile, peer.url, case, traces[0])]
            if "signal" in case:
                self.signal_when_changing(children[0], outfile, case["signal"])
        results = [(child.wait(timeout=300), child.stdout.read(), child.stderr.read())
                   for child in children]
        for child in children:
            child.stdout.close()
            child.stderr.close()
        peer.stop()

        line = case.get("line", "").format(outfile=outfile)
        for status, stdout, stderr in results:
            self.assertEqual(stderr, b"")
            if line:
                self.assertEqual((status, stdout.decode()), (1, line + "\n"))
            elif "signal" in case:
                # The signal waited until the outfile was whole, then ended the run.
                self.assertEqual((status, stdout), (-case["signal"], b""))
            else:
                self.assertEqual((status, stdout), (0, b""))
        if case.get("nothing_sent"):
            self.assertEqual(peer.heads, [])
        if case.get("no_unnamed_files"):
            fixtures.assert_traced(self, traces[0], r"O_TMPFILE.*= -1 EOPNOTSUPP .*\(INJECTED\)$",
                                   FIRED)
        elif "signal" in case:
            fixtures.assert_traced(self, traces[0], r"\(DELAYED\)$", FIRED)
        elif case.get("concurrent"):
            for trace in traces:
                fixtures.assert_traced(self, trace, r"\(DELAYED\)$", FIRED)
        self.assertEqual(sorted(os.listdir(place)), sorted(names))

        if case.get("new_outfile"):
            self.assertFalse(os.path.exists(outfile))
            return
        expected = {"old": [OLD], "new": [NEW], "either": [FIRST, SECOND]}[case["expect"]]
        self.assertTrue(read(outfile) in expected, "the outfile is torn")
        info = os.stat(outfile)
        self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid),
                         (OLD_MODE,) + OLD_OWNER)
        if case.get("hard_link"):
            self.assertEqual(os.stat(outfile + " too").st_ino, info.st_ino)


    def test_in_place_runs_write_one_after_the_other(self):
        # A hard link keeps both runs in place. The first is held inside its first
        # write to the outfile while the second, with a shorter object, runs
        # whole; without the lock the second would overwrite the start and the
        # first would then cut the file to its own length: neither object.
        place = tempfile.mkdtemp(dir=self.dir)
        outfile = os.path.join(place, "outfile")
        write(outfile, OLD)
        os.link(outfile, outfile + " too")
        peer = RawPeer([[send(response(200, body=FIRST))], [send(response(200, body=NEW))]])
        self.addCleanup(peer.stop)
        trace = os.path.join(self.dir, "strace-held")
        first = self.start(outfile, peer.url, {"hold_body_write": True}, trace)
        deadline = time.monotonic() + 60
        while read(outfile)[:4096] == OLD[:4096]:
            if first.poll() is not None or time.monotonic() > deadline:
                self.fail("the first run never started to write the outfile")
            time.sleep(0.002)
        second_trace = os.path.join(self.dir, "strace-waiting")
        second = self.start(outfile, peer.url, {"time_locks": True}, second_trace)
        results = [(child.wait(timeout=300), child.stdout.read(), child.stderr.read())
                   for child in (first, second)]
        for child in (first, second):
            child.stdout.close()
            child.stderr.close()
        self.assertEqual(results, [(0, b"", b"")] * 2)
        fixtures.assert_traced(self, trace, r"\(DELAYED\)$", FIRED)
        # The second run asked for the lock while the first was held inside its
        # write, and got it only after the hold.
        with open(trace) as f:
            held_from = float(re.search(r"^\d+ +(\d+\.\d+) .*\(DELAYED\)$", f.read(),
                                        re.MULTILINE).group(1))
        held_until = held_from + IN_PLACE_HOLD_US / 1e6
        with open(second_trace) as f:
            record = f.read()
        asked = re.search(r"^\d+ +(\d+\.\d+) flock\(\d+, LOCK_EX", record, re.MULTILINE)
        waited = re.search(r"flock(?:\(\d+, LOCK_EX\)| resumed>\)) += 0 <(\d+\.\d+)>$",
                           record, re.MULTILINE)
        self.assertTrue(asked and waited, "the second run took no lock:\n" + record)
        asked_at = float(asked.group(1))
        self.assertLess(asked_at, held_until, "the second run came after the first's hold")
        self.assertGreaterEqual(asked_at + float(waited.group(1)), held_until,
                                "the second run did not wait for the first's lock")
        self.assertTrue(read(outfile) in (FIRST, NEW), "the two runs' writes are interleaved")
        self.assertEqual(os.stat(outfile + " too").st_ino, os.stat(outfile).st_ino)
        self.assertEqual(sorted(os.listdir(place)), ["outfile", "outfile too"])


if __name__ == "__main__":
    unittest.main()
