"""Allocation torture: each of the four commands runs over plain http against the local
store, which checks every signature, once per sampled N with a preloaded shim
(tests/tools/refuse_allocation.c) refusing the Nth allocation counted from the entry of
main. Every N of the first few hundred and of the window from just before the request is
signed to the end of the run is tried, a stride of the rest. Whatever N, the run must end by itself, never by a
signal (unless docs/robustness.md lists that crash in a library, with its command, N and
frame), and either succeed or print one line and end with status 1; no request may reach
the store with a wrong signature, and an outfile is the old one or the whole new one, with
nothing left beside it.

Running out of file descriptors is tried apart. A preloaded allocator and AddressSanitizer do
not mix, and the sanitizers' own checks fail without descriptors: the sanitizer run leaves both
out."""

import os
import re
import resource
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import CliTestCase
import servers

SANITIZED = bool(os.environ.get("ZELT_SANITIZED"))
HERE = os.path.dirname(os.path.abspath(__file__))
ROBUSTNESS = os.path.join(HERE, "..", "..", "docs", "robustness.md")
OLD = b"the old outfile\n"
NEW = bytes(range(256)) * 16
# What a refused allocation may print: its own cause, after the request's method and URL
# once the request has begun. Never a lookup of 127.0.0.1 or a head too large blamed on the
# peer, nor a piece of the output before the line.
TRUE_LINE = re.compile(rb"((Get|Put) http://127\.0\.0\.1:\d+/\S*: )?out of memory")
FIRST = 300     # every N up to here
MARGIN = 150    # and every N from this far before the first HMAC to the end of the run
STRIDE = 31     # elsewhere, every STRIDE-th N


def listed_crashes():
    """(command, N, frame) of each crash in a library that docs/robustness.md accepts: rows
    of its table of refused allocations, "| <command> | <N> | <frame> | ... |"."""
    with open(ROBUSTNESS, encoding="utf-8") as f:
        rows = re.findall(r"^\| (list-objects|get-object|put-object|delete-object) \| (\d+) \|"
                          r" `([^`]+)` \|", f.read(), re.M)
    return {(command, int(n), frame) for command, n, frame in rows}


def read_report(path):
    """The shim's lines as a dict of their first word to the rest."""
    found = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                word, _, rest = line.strip().partition(" ")
                found[word] = rest.split()
        os.unlink(path)
    return found


@unittest.skipIf(SANITIZED, "left out of the sanitizer run: a preloaded allocator and "
                            "AddressSanitizer do not mix")
class RefusedAllocationTest(CliTestCase):
    def setUp(self):
        super().setUp()
        self.shim = os.environ.get("ZELT_REFUSE_SHIM")
        if not self.shim or not os.path.exists(self.shim):
            self.fail("ZELT_REFUSE_SHIM must name the built refuse_allocation library")
        self.dir = tempfile.mkdtemp(prefix="zelt-refuse-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.out_dir = os.path.join(self.dir, "out")
        os.mkdir(self.out_dir)
        self.outfile = os.path.join(self.out_dir, "object")
        self.upload = os.path.join(self.dir, "upload")
        with open(self.upload, "wb") as f:
            f.write(NEW)
        self.report = os.path.join(self.dir, "report")
        self.store = servers.LocalStore()
        self.addCleanup(self.store.stop)
        servers.write_credentials(self.home.path, "AKIDZELTTEST", "zelt/secret+key",
                                  self.store.url)
        # Every request the store refuses for its signature, whatever it then answers.
        self.refused = []
        check = self.store.store.check_signature

        def checked(request):
            error = check(request)
            if error is not None:
                self.refused.append(request.target)
            return error

        self.store.store.check_signature = checked

        self.lines = {}

    def prepare(self):
        self.store.store.put_object(b"bucket", b"k", NEW)
        with open(self.outfile, "wb") as f:
            f.write(OLD)

    def run_refusing(self, args, n):
        self.prepare()
        env = {"LD_PRELOAD": self.shim, "ZELT_REFUSE_ALLOCATION": str(n),
               "ZELT_ALLOCATION_REPORT": self.report}
        result = self.run_cli(args, env=env, timeout=60)
        return result, read_report(self.report)

    def test_every_refused_allocation_ends_in_one_line(self):
        commands = {
            "list-objects": ["list-objects", "--bucket", "bucket"],
            "get-object": ["get-object", "--bucket", "bucket", "--key", "k",
                           "--outfile", self.outfile],
            "put-object": ["put-object", "--bucket", "bucket", "--key", "k",
                           "--body", self.upload],
            "delete-object": ["delete-object", "--bucket", "bucket", "--key", "k"],
        }
        accepted = listed_crashes()
        faults = []
        started = time.monotonic()
        runs = 0
        for name, args in commands.items():
            # The counting run: how many allocations a whole run makes, and where it signs.
            counted, report = self.run_refusing(args, 0)
            self.assertEqual(counted.returncode, 0, counted.stdout)
            total = int(report["allocations"][0])
            sign, connect = (int(mark) for mark in report["marks"])
            self.assertTrue(0 < sign < connect <= total, report)
            sample = sorted(set(range(1, FIRST + 1)) | set(range(sign - MARGIN, total + 1))
                            | set(range(1, total + 1, STRIDE)))
            for n in sample:
                runs += 1
                self.refused.clear()
                result, report = self.run_refusing(args, n)
                fault = self.fault_of(name, n, result, report, total, accepted)
                if fault:
                    faults.append(fault)
        print(f"\n{runs} runs in {time.monotonic() - started:.0f} s, {len(faults)} faults")
        for line, where in sorted(self.lines.items()):
            print(f"{len(where):5} {line!r} {where[:3]}")
        self.assertEqual(faults, [], "\n".join(faults))

    def fault_of(self, name, n, result, report, total, accepted):
        """What went wrong in one run, or None."""
        what = f"{name} N={n}: "
        if "refused" not in report:
            # Only a run that made fewer allocations than N refuses none.
            if "allocations" not in report or int(report["allocations"][0]) >= n:
                return what + f"N was not refused (status {result.returncode}, of {total})"
        if result.returncode < 0:
            signal = report.get("signal", ["?", "?", "?"])
            frame = signal[2] if len(signal) > 2 else "?"
            in_program = os.path.samefile(signal[1], os.environ["ZELT_CLI"]) \
                if os.path.exists(signal[1]) else True
            if in_program or (name, n, frame) not in accepted:
                return what + f"signal {-result.returncode} in {signal[1:]}"
        elif result.returncode != 0:
            lines = result.stdout.split(b"\n")
            if result.returncode != 1 or len(lines) != 2 or lines[0] == b"" or lines[1] != b"":
                return what + f"status {result.returncode}, output {result.stdout[:200]!r}"
            if not TRUE_LINE.fullmatch(lines[0]):
                return what + f"not the true cause: {lines[0]!r}"
        if result.returncode == 1:
            line = re.sub(rb"\d+", b"#", result.stdout)
            self.lines.setdefault(line, []).append(f"{name} {n}")
        if result.stderr:
            return what + f"standard error {result.stderr[:200]!r}"
        if self.refused:
            return what + f"a request with a wrong signature reached the store: {self.refused}"
        with open(self.outfile, "rb") as f:
            outfile = f.read()
        if outfile not in (OLD, NEW) or (name == "get-object" and result.returncode == 0
                                         and outfile != NEW):
            return what + f"the outfile holds {len(outfile)} bytes, neither old nor whole"
        if os.listdir(self.out_dir) != ["object"]:
            return what + f"left beside the outfile: {os.listdir(self.out_dir)}"
        return None


@unittest.skipIf(SANITIZED, "left out of the sanitizer run: the sanitizers' own checks need "
                            "descriptors and fail for want of them")
class OpenFileLimitTest(CliTestCase):
    def test_too_many_open_files_says_so(self):
        """Under each small limit on open files a run succeeds or says that it had too many
        open files; some limit leaves no descriptor for the connection."""
        store = servers.LocalStore()
        self.addCleanup(store.stop)
        servers.write_credentials(self.home.path, "AKIDZELTTEST", "zelt/secret+key", store.url)
        peer = store.url[len("http://"):-1]
        lines = set()
        for limit in range(4, 11):
            def lower(limit=limit):
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

            result = subprocess.run([os.environ["ZELT_CLI"], "list-objects", "--bucket", "bucket"],
                                    env={"HOME": self.home.path, "TZ": "UTC",
                                         "PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    preexec_fn=lower, timeout=60)
            if result.returncode == 0:
                continue
            self.assertEqual(result.returncode, 1, (limit, result.stdout))
            self.assertRegex(result.stdout.decode(), "^[^\n]*: too many open files\n$")
            lines.add(result.stdout)
        self.assertIn(b"Get http://%s/bucket: connect to %s: too many open files\n"
                      % (peer.encode(), peer.encode()), lines)


if __name__ == "__main__":
    unittest.main()
