"""Allocation torture: each of the four commands runs over plain http against the local
store, which checks every signature, put-object also over https and get-object also with the
progress meter on a pseudo-terminal, once per sampled N with a preloaded shim
(tests/tools/refuse_allocation.c) refusing the Nth allocation counted from the entry of
main. Every N near a point where the counting run marks a library start or a first use is
tried, a stride of the rest from an offset the commit gives. Whatever N, the run must end by
itself (a hang names its N), never by a signal (unless docs/robustness.md lists that crash in a
library, with its command, N and frame), and either succeed, printing what the counting run
printed and leaving the store as it would (the new bytes uploaded, the key deleted), or print
one line and end with status 1, an upload's old bytes kept unless its request reached the
store; no request may reach the store with a wrong signature, and an outfile is the old one or
the whole new one, with nothing left beside it.

Running out of file descriptors is tried apart. A preloaded allocator and AddressSanitizer do
not mix, and the sanitizers' own checks fail without descriptors: the sanitizer run leaves both
out."""

import os
import pty
import re
import resource
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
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
TRUE_LINE = re.compile(rb"((Get|Put) https?://127\.0\.0\.1:\d+/\S*: )?out of memory")
# Every N within MARGIN of a point the counting run marks: the entry of main, the start and the
# end of each mark the shim reports (what emits each is below), the end of the run; elsewhere
# every STRIDE-th N, from an offset that comes from the commit (printed), so that a commit gets
# one verdict and the next commit tries other Ns. The meter's run waits for the meter at each N
# past its request, so it tries only the window of the redraw and a wide stride.
MARGIN = 50
# What emits each mark of the shim, and the runs that must reach it.
MARKS = {
    "crypto": "OPENSSL_init_crypto, first called as the digests are loaded for the signature",
    "curl": "curl_global_init_mem, called as the transport is made",
    "hmac": "HMAC or EVP_MAC_init, first called to sign the request",
    "connect": "connect, first called for the store's address",
    "tls": "SSL_connect, called by libcurl until the handshake with the store completes",
    "redraw": "the meter's TIOCGWINSZ ioctl before its first redraw, to its write to the terminal",
}
HTTP_MARKS = {"crypto", "curl", "hmac", "connect"}
STRIDE = 61
# Each N over https makes a handshake: fewer of them.
HTTPS_STRIDE = 241
HTTPS_MARGIN = 30
# The meter's run waits a second at each N past its request: it tries the windows of OpenSSL's
# start, where each N fails fast, and of the redraw, and a wide stride.
METER_MARGIN = 10
METER_STRIDE = 1009
METER_WAIT = 1.2  # seconds the store waits before it answers, past the meter's quiet second
SUMMARY = rb"received 4\.0 KiB in [0-9.]+ s, [0-9.]+ [KM]?i?B/s"
HANG = 30  # seconds after which a run has hung


def listed_crashes():
    """(command, N, frame) of each crash in a library that docs/robustness.md accepts: rows
    of its table of refused allocations, "| <command> | <N> | <frame> | ... |"."""
    with open(ROBUSTNESS, encoding="utf-8") as f:
        rows = re.findall(r"^\| (list-objects|get-object|put-object|delete-object) \| (\d+) \|"
                          r" `([^`]+)` \|", f.read(), re.M)
    return {(command, int(n), frame) for command, n, frame in rows}


def read_report(path):
    """The shim's lines as a dict of their first word to the rest; its marks as a dict of
    each name to its (first, last)."""
    found = {"marks": {}}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                word, _, rest = line.strip().partition(" ")
                if word == "mark":
                    name, first, last = rest.split()
                    found["marks"][name] = (int(first), int(last))
                else:
                    found[word] = rest.split()
        os.unlink(path)
    return found


def commit_offset(stride):
    """The stride's offset, from the commit as the fuzz seed is (1 outside a git checkout)."""
    try:
        commit = subprocess.run(["git", "-C", HERE, "rev-parse", "HEAD"], capture_output=True,
                                text=True, timeout=30).stdout.strip()
    except OSError:
        commit = ""
    seed = int(commit[:7], 16) + 1 if re.fullmatch(r"[0-9a-f]{7,}", commit) else 1
    return seed % stride


def sample(total, marks, margin, stride, offset):
    """The Ns to try: every one within margin of a marked point and of the end of the run, a
    stride of the rest."""
    points = [1, total]
    for first, last in marks.values():
        points += [first, last]
    chosen = set(range(1 + offset, total + 1, stride))
    for point in points:
        chosen.update(range(max(1, point - margin), min(total, point + margin) + 1))
    return sorted(chosen)


def spans(numbers):
    """"1-219 2197-2447 ..." for a sorted list of numbers."""
    runs = []
    for n in numbers:
        if runs and runs[-1][1] == n - 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return " ".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)


class Run:
    """One command as the torture test runs it: over which store, on a terminal or not, how
    densely, and the marks its counting run must report."""

    def __init__(self, name, args, store="http", terminal=False, stride=STRIDE, margin=MARGIN,
                 marks=HTTP_MARKS, around=None):
        self.name, self.args, self.store = name, args, store
        self.terminal, self.stride, self.margin, self.marks = terminal, stride, margin, marks
        # The marks whose windows it tries, all when None.
        self.around = around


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
        self.certificates = servers.Certificates()
        self.addCleanup(self.certificates.cleanup)
        self.stores = {
            "http": servers.LocalStore(),
            "https": servers.LocalStore(tls_cert=self.certificates.cert,
                                        tls_key=self.certificates.key),
            "slow": servers.LocalStore(),
        }
        # Every request a store refuses for its signature, whatever it then answers.
        self.refused = []
        for store in self.stores.values():
            self.addCleanup(store.stop)
            self.check_signatures(store.store)
            # Around the listing's one key the others, which a cut listing would lose.
            for key in (b"a", b"z"):
                store.store.put_object(b"bucket", key, OLD)
        # The meter shows only for a transfer that lasts a second.
        answer = self.stores["slow"].store.respond

        def slowly(connection, request, body_reader):
            time.sleep(METER_WAIT)
            return answer(connection, request, body_reader)

        self.stores["slow"].store.respond = slowly
        self.lines = {}

    def check_signatures(self, store):
        check = store.check_signature

        def checked(request):
            error = check(request)
            if error is not None:
                self.refused.append(request.target)
            return error

        store.check_signature = checked

    def prepare(self, run):
        """The store and the outfile as each run of the command starts: the key holds OLD
        for an upload to replace, NEW for the others (left as it is when it does, so that a
        listing stays the same)."""
        store = self.stores[run.store].store
        if run.name == "put-object":
            store.put_object(b"bucket", b"k", OLD)
        elif store.object_bytes(b"bucket", b"k") != NEW:
            store.put_object(b"bucket", b"k", NEW)
        with open(self.outfile, "wb") as f:
            f.write(OLD)

    def run_refusing(self, run, n):
        """The run's result (its terminal's bytes as stderr when it has one) and the shim's
        report; None for the result when it did not end within HANG seconds."""
        self.prepare(run)
        store = self.stores[run.store]
        self.records_before = len(store.records)
        servers.write_credentials(self.home.path, "AKIDZELTTEST", "zelt/secret+key", store.url)
        env = {"LD_PRELOAD": self.shim, "ZELT_REFUSE_ALLOCATION": str(n),
               "ZELT_ALLOCATION_REPORT": self.report, "SSL_CERT_FILE": self.certificates.ca}
        try:
            if run.terminal:
                result = self.run_on_terminal(run.args, env)
            else:
                result = self.run_cli(run.args, env=env, timeout=HANG)
        except subprocess.TimeoutExpired:
            result = None
        return result, read_report(self.report)

    def run_on_terminal(self, args, env):
        """Runs with standard error on a pseudo-terminal, which the meter draws on."""
        leader, follower = pty.openpty()
        try:
            full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
                        "HOME": self.home.path, "TERM": "xterm", **env}
            child = subprocess.Popen([harness.CLI, *args], env=full_env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=follower)
            os.close(follower)
            follower = None
            with child:
                shown = harness.read_terminal(leader, child, deadline=HANG)
                try:
                    stdout, _ = child.communicate(timeout=1 if child.poll() is None else None)
                except subprocess.TimeoutExpired:
                    child.kill()
                    raise
            return subprocess.CompletedProcess(args, child.returncode, stdout, shown)
        finally:
            os.close(leader)
            if follower is not None:
                os.close(follower)

    def test_every_refused_allocation_ends_in_one_line(self):
        runs = [
            Run("list-objects", ["list-objects", "--bucket", "bucket"]),
            Run("get-object", ["get-object", "--bucket", "bucket", "--key", "k",
                               "--outfile", self.outfile]),
            Run("put-object", ["put-object", "--bucket", "bucket", "--key", "k",
                               "--body", self.upload]),
            Run("delete-object", ["delete-object", "--bucket", "bucket", "--key", "k"]),
            Run("put-object", ["put-object", "--bucket", "bucket", "--key", "k",
                               "--body", self.upload],
                store="https", stride=HTTPS_STRIDE, margin=HTTPS_MARGIN,
                marks=HTTP_MARKS | {"tls"}),
            Run("get-object", ["get-object", "--bucket", "bucket", "--key", "k",
                               "--outfile", self.outfile],
                store="slow", terminal=True, stride=METER_STRIDE, margin=METER_MARGIN,
                marks=HTTP_MARKS | {"redraw"}, around={"crypto", "redraw"}),
        ]
        accepted = listed_crashes()
        faults = []
        started = time.monotonic()
        tried = 0
        for run in runs:
            # The counting run: how many allocations a whole run makes, where it reaches
            # each mark, and what a successful run prints.
            counted, report = self.run_refusing(run, 0)
            what = f"{run.name} over {run.store}{' on a terminal' if run.terminal else ''}"
            self.assertIsNotNone(counted, what + ": the counting run hung")
            self.assertEqual(counted.returncode, 0, (what, counted.stdout))
            missing = {name: MARKS[name] for name in run.marks - set(report["marks"])}
            self.assertEqual(set(report["marks"]), run.marks, (what, report, missing))
            total = int(report["allocations"][0])
            if run.terminal:
                self.assertRegex(counted.stderr, SUMMARY, what)
            offset = commit_offset(run.stride)
            marks = report["marks"]
            around = {name: marks[name] for name in run.around or marks}
            numbers = sample(total, around, run.margin, run.stride, offset)
            print(f"\n{what}: {total} allocations, marks {marks}; one N in {run.stride} "
                  f"from {offset}, every one within {run.margin} of {sorted(around)}: "
                  f"{len(numbers)} Ns: {spans(numbers)}")
            for n in numbers:
                tried += 1
                self.refused.clear()
                result, report = self.run_refusing(run, n)
                fault = self.fault_of(run, n, result, report, counted, accepted)
                if fault:
                    faults.append(f"{what} N={n}: {fault}")
        print(f"\n{tried} runs in {time.monotonic() - started:.0f} s, {len(faults)} faults")
        for line, where in sorted(self.lines.items()):
            print(f"{len(where):5} {line!r} {where[:3]}")
        self.assertEqual(faults, [], "\n".join(faults))

    def fault_of(self, run, n, result, report, counted, accepted):
        """What went wrong in one run, or None."""
        if result is None:
            return f"still running after {HANG} s"
        total = int(report["allocations"][0]) if "allocations" in report else None
        if "refused" not in report:
            # Only a run that made fewer allocations than N refuses none.
            if total is None or total >= n:
                return f"N was not refused (status {result.returncode})"
        if result.returncode < 0:
            signal = report.get("signal", ["?", "?", "?"])
            frame = signal[2] if len(signal) > 2 else "?"
            in_program = os.path.samefile(signal[1], os.environ["ZELT_CLI"]) \
                if os.path.exists(signal[1]) else True
            if in_program or (run.name, n, frame) not in accepted:
                return f"signal {-result.returncode} in {signal[1:]}"
        elif result.returncode != 0:
            lines = result.stdout.split(b"\n")
            if result.returncode != 1 or len(lines) != 2 or lines[0] == b"" or lines[1] != b"":
                return f"status {result.returncode}, output {result.stdout[:200]!r}"
            if not TRUE_LINE.fullmatch(lines[0]):
                return f"not the true cause: {lines[0]!r}"
        if result.returncode == 1:
            line = re.sub(rb"\d+", b"#", result.stdout)
            self.lines.setdefault(line, []).append(f"{run.name} {n}")
        if result.returncode == 0 and result.stdout != counted.stdout:
            return f"status 0, but printed {result.stdout[:200]!r}, not {counted.stdout[:200]!r}"
        if run.terminal:
            if result.returncode == 0 and not re.search(SUMMARY, result.stderr):
                return f"status 0, but the terminal shows {result.stderr[-200:]!r}"
        elif result.stderr:
            return f"standard error {result.stderr[:200]!r}"
        if self.refused:
            return f"a request with a wrong signature reached the store: {self.refused}"
        stored = self.stores[run.store].store.object_bytes(b"bucket", b"k")
        # A failure once the request reached the store may come after the store kept it.
        if run.name == "put-object" and result.returncode in (0, 1):
            uploaded = any(record.method == "PUT" for record in self.stores[run.store].records[
                self.records_before:])
            kept = {NEW} if result.returncode == 0 else {OLD, NEW} if uploaded else {OLD}
            if stored not in kept:
                return f"status {result.returncode}, and the store holds {stored!r:.40}"
        if run.name == "delete-object" and result.returncode == 0 and stored is not None:
            return "status 0, and the key is still there"
        with open(self.outfile, "rb") as f:
            outfile = f.read()
        if outfile not in (OLD, NEW) or (run.name == "get-object" and result.returncode == 0
                                         and outfile != NEW):
            return f"the outfile holds {len(outfile)} bytes, neither old nor whole"
        if os.listdir(self.out_dir) != ["object"]:
            return f"left beside the outfile: {os.listdir(self.out_dir)}"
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
