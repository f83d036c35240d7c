"""put-object and get-object end to end: round trips through the local object
store and moto_server, the file error lines, how the outfile is created,
overwritten or left alone, and memory that stays small for large objects."""

import base64
import contextlib
import hashlib
import os
import pty
import random
import re
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

import fixtures
import harness
from harness import read, write
from raw_peer import RawPeer, response, send
import servers

MiB = 1 << 20
ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"

# Objects of every kind the commands must carry unchanged, under keys a shell
# user would type. The large one goes beyond what get-object keeps in memory.
OBJECTS = [
    ("notes.txt", b"hello, object store\n"),
    ("empty", b""),
    ("all-bytes.bin", bytes(range(256)) * 64 + b"\x00\r\n\xff"),
    ("photos/Sommer in Zürich é ñ.jpg", random.Random(1).randbytes(70000)),
    ("spilled.bin", random.Random(2).randbytes(3 * MiB + 17)),
]


def md5_base64(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        while chunk := f.read(MiB):
            digest.update(chunk)
    return digest.hexdigest()


@contextlib.contextmanager
def umask(mask):
    old = os.umask(mask)
    try:
        yield
    finally:
        os.umask(old)


def run_measured(args, home, timeout=300):
    """Runs zelt-cli under /usr/bin/time; returns (status, stdout, peak RSS in KiB).

    The peak comes from a small parent: a child forked straight from this test
    would carry the test's own resident size into its count until it execs."""
    time_tool = harness.require_tool("/usr/bin/time")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "HOME": home.path}
    with tempfile.NamedTemporaryFile(suffix=".rss") as report:
        result = subprocess.run([time_tool, "-o", report.name, "-f", "%M", harness.CLI] + args,
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, timeout=timeout)
        # /usr/bin/time notes a failing status on a line of its own before the figure.
        peak = int(report.read().split()[-1])
    return result.returncode, result.stdout, peak


class RawServer:
    """A one-connection HTTP peer on loopback that the test drives step by step."""

    def __init__(self, serve):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(30)
        self.url = "http://127.0.0.1:%d/" % self.listener.getsockname()[1]
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(serve,), daemon=True)
        self.thread.start()

    def _run(self, serve):
        try:
            connection, _ = self.listener.accept()
            with connection:
                connection.settimeout(30)
                head = b""
                while b"\r\n\r\n" not in head:
                    data = connection.recv(4096)
                    if not data:
                        return
                    head += data
                serve(connection, head)
        except Exception as error:  # reported by stop()
            self.error = error

    def stop(self):
        self.thread.join(timeout=60)
        self.listener.close()
        if self.error:
            raise self.error


class TransferTestCase(harness.CliTestCase):
    def setUp(self):
        super().setUp()
        self._dir = tempfile.TemporaryDirectory(prefix="zelt-transfer-")
        self.addCleanup(self._dir.cleanup)
        self.dir = self._dir.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def home_for(self, endpoint):
        home = harness.Home(servers.credentials_text(ACCESS_KEY, SECRET_KEY, endpoint))
        self.addCleanup(home.cleanup)
        return home

    def cli(self, *args, home=None, stdin=None):
        result = harness.run_cli(list(args), home=home or self.home, stdin=stdin, timeout=120)
        # The progress meter is for terminals only; everything else goes to stdout.
        self.assertEqual(result.stderr, b"")
        return result

    def put(self, bucket, key, body, **kw):
        return self.cli("put-object", "--bucket", bucket, "--key", key, "--body", body, **kw)

    def get(self, bucket, key, outfile, **kw):
        return self.cli("get-object", "--bucket", bucket, "--key", key, "--outfile", outfile, **kw)


class LocalStoreTest(TransferTestCase):
    @classmethod
    def setUpClass(cls):
        cls.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",))

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()

    def setUp(self):
        super().setUp()
        self.home = self.home_for(self.store.url)
        self.store.store.records.clear()
        # The store outlives the test: responses it scripted must not outlive it.
        self.addCleanup(self.store.store.rules.clear)

    def test_round_trips_carry_every_byte(self):
        for key, data in OBJECTS:
            with self.subTest(key=key):
                self.store.store.records.clear()
                write(self.path("source"), data)
                put = self.put("bucket", key, self.path("source"))
                self.assertEqual((put.returncode, put.stdout), (0, b"\n"))
                self.assertEqual(self.store.store.object_bytes("bucket", key), data)
                request = self.store.records[0]
                # Every upload carries its digest, also the empty one, whose string
                # to sign has an empty digest line (the store checks that signature).
                self.assertEqual(request.header("Content-MD5"), md5_base64(data))
                self.assertEqual(request.header("Content-Length"), str(len(data)))
                self.assertEqual(request.header("Content-Type"), "application/octet-stream")

                target = self.path("target " + key.replace("/", "_"))
                got = self.get("bucket", key, target)
                self.assertEqual((got.returncode, got.stdout), (0, b""))
                self.assertEqual(read(target), data)

    def test_put_reads_a_pipe_whole(self):
        data = random.Random(3).randbytes(2 * MiB + 5)
        put = self.put("bucket", "from-stdin", "/dev/stdin", stdin=data)
        self.assertEqual((put.returncode, put.stdout), (0, b"\n"))
        self.assertEqual(self.store.store.object_bytes("bucket", "from-stdin"), data)

    def test_put_file_errors_send_nothing(self):
        os.mkdir(self.path("a directory"))
        cases = [
            (self.path("missing"), "open %s: no such file or directory" % self.path("missing")),
            (self.path("a directory"), "read %s: is a directory" % self.path("a directory")),
            ("", "open : no such file or directory"),
        ]
        for body, line in cases:
            with self.subTest(body=body):
                put = self.put("bucket", "k", body)
                self.assertEqual((put.returncode, put.stdout), (1, line.encode() + b"\n"))
        self.assertEqual(self.store.records, [])

    def test_put_prints_an_error_response_and_fails(self):
        write(self.path("source"), b"data")
        put = self.put("no-such-bucket", "k", self.path("source"))
        self.assertEqual(put.returncode, 1)
        self.assertIn(b"<Code>NoSuchBucket</Code>", put.stdout)
        self.assertTrue(put.stdout.endswith(b">\n"))

    def test_new_outfile_mode_follows_the_umask(self):
        for key, data in (OBJECTS[0], OBJECTS[-1]):
            self.store.store.put_object("bucket", key, data)
            for mask in (0o022, 0o077):
                with self.subTest(key=key, umask=oct(mask)):
                    target = self.path("new-%s-%o" % (key, mask))
                    with umask(mask):
                        got = self.get("bucket", key, target)
                    self.assertEqual(got.returncode, 0)
                    self.assertEqual(read(target), data)
                    self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o777 & ~mask)

    def test_existing_outfile_is_replaced_and_keeps_its_mode(self):
        for key, data in (OBJECTS[0], OBJECTS[1], OBJECTS[-1]):
            self.store.store.put_object("bucket", key, data)
            with self.subTest(key=key):
                target = self.path("existing")
                write(target, b"old bytes that run longer than the new ones " * 100000)
                os.chmod(target, 0o640)
                inode = os.stat(target).st_ino
                got = self.get("bucket", key, target)
                self.assertEqual(got.returncode, 0)
                self.assertEqual(read(target), data)
                info = os.stat(target)
                self.assertEqual(stat.S_IMODE(info.st_mode), 0o640)
                self.assertNotEqual(info.st_ino, inode)
        self.assertEqual(sorted(os.listdir(self.dir)), ["existing"])

    def test_outfile_dev_stdout_writes_to_the_open_descriptor(self):
        # /dev/stdout names whatever standard output is, here a pipe (a file the
        # shell opened is among the outfile kinds).
        for key, data in (OBJECTS[0], OBJECTS[-1]):
            self.store.store.put_object("bucket", key, data)
            with self.subTest(key=key):
                got = self.get("bucket", key, "/dev/stdout")
                self.assertEqual(got.returncode, 0)
                self.assertTrue(got.stdout == data)

    def test_outfile_errors(self):
        self.store.store.put_object("bucket", "k", b"data")
        missing = self.path("no-dir/out")
        # Only a file that can be opened is worth a download.
        cases = [
            (self.dir, "open %s: is a directory" % self.dir, 0),
            (missing, "open %s: no such file or directory" % missing, 0),
            ("", "open : no such file or directory", 0),
            ("/dev/full", "write /dev/full: no space left on device", 1),
        ]
        for outfile, line, requests in cases:
            with self.subTest(outfile=outfile):
                self.store.store.records.clear()
                got = self.get("bucket", "k", outfile)
                self.assertEqual((got.returncode, got.stdout), (1, line.encode() + b"\n"))
                self.assertEqual(len(self.store.records), requests)
        self.assertEqual(os.listdir(self.dir), [])

    def test_full_file_system_keeps_the_old_outfile(self):
        # A small file system of its own, nearly full of the old outfile: the new
        # body cannot fit, and the old bytes must survive that.
        if os.geteuid() != 0:
            self.fail("this test mounts a small tmpfs and so needs to run as root")
        volume = self.path("volume")
        os.mkdir(volume)
        fixtures.tmpfs(self.addCleanup, volume, "512k")
        old = random.Random(5).randbytes(400 * 1024)
        existing = os.path.join(volume, "existing")
        write(existing, old)
        before = os.stat(existing)
        # One body small enough to stay in memory, one that spills to a file.
        for size in (600 * 1024, 3 * MiB):
            self.store.store.put_object("bucket", "k", b"n" * size)
            for outfile in (existing, os.path.join(volume, "new")):
                with self.subTest(size=size, outfile=outfile):
                    got = self.get("bucket", "k", outfile)
                    self.assertEqual(got.returncode, 1)
                    self.assertRegex(got.stdout.decode(), r"^write \S.*: no space left on device\n$")
                    self.assertEqual(read(existing), old)
                    self.assertEqual(os.listdir(volume), ["existing"])
        after = os.stat(existing)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))

    def assert_outfiles_untouched(self, response_check):
        """Runs get-object into an existing and into a new outfile; neither may change."""
        for got in harness.get_into_outfiles(self, self.dir,
                                             lambda target: self.get("bucket", "k", target)):
            self.assertEqual(got.returncode, 1)
            response_check(got.stdout)

    def test_error_response_is_printed_and_the_outfile_left_alone(self):
        document = (b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>NoSuchKey</Code>'
                    b"<Message>The specified key does not exist.</Message></Error>")
        large = b"<Error>" + b"x" * (3 * MiB) + b"</Error>"
        for status, body in ((404, document), (500, large)):
            with self.subTest(status=status, size=len(body)):
                self.store.store.rules.clear()
                self.store.store.script(status=status, body=body, method="GET", repeat=True)
                self.assert_outfiles_untouched(
                    lambda stdout: self.assertTrue(stdout == body + b"\n"))

    def test_connection_lost_mid_body_leaves_the_outfile_alone(self):
        for size in (1000, 4 * MiB):
            with self.subTest(size=size):
                self.store.store.rules.clear()
                self.store.store.script(status=200, body=b"z" * size, close_after=size // 2,
                                        method="GET", repeat=True)

                def one_error_line(stdout):
                    self.assertTrue(stdout.endswith(b"\n"))
                    self.assertEqual(stdout.count(b"\n"), 1)
                    self.assertGreater(len(stdout), 1)
                self.assert_outfiles_untouched(one_error_line)

    @unittest.skipIf(os.environ.get("ZELT_SANITIZED"),
                     "under the sanitizers the peak memory is theirs, not the program's")
    def test_large_object_in_bounded_memory(self):
        size = 300 * MiB
        source = self.path("large")
        with open(source, "wb") as f:
            generator = random.Random(4)
            for _ in range(size // (4 * MiB)):
                f.write(generator.randbytes(4 * MiB))
        status, stdout, put_rss = run_measured(
            ["put-object", "--bucket", "bucket", "--key", "large", "--body", source], self.home)
        self.assertEqual((status, stdout), (0, b"\n"))
        target = self.path("large copy")
        status, stdout, get_rss = run_measured(
            ["get-object", "--bucket", "bucket", "--key", "large", "--outfile", target], self.home)
        self.assertEqual((status, stdout), (0, b""))
        self.assertEqual(file_md5(target), file_md5(source))
        print(f"\npeak RSS of a {size // MiB} MiB transfer: put {put_rss / 1024:.1f} MiB, "
              f"get {get_rss / 1024:.1f} MiB")
        self.assertLess(put_rss, 32 * 1024)
        self.assertLess(get_rss, 32 * 1024)


class PeerTest(TransferTestCase):
    """Against peers of the tests' own: one that stalls an upload while its file
    shrinks, and one that trickles a download to a terminal."""

    def put_while_changing(self, source, change):
        """Starts put-object against a peer that stalls until `change` has been made
        to the source file, then reads the whole upload and responds with 200. Returns
        (status, stdout, the request head, the body the peer received)."""
        head_arrived, go_on = threading.Event(), threading.Event()
        received = {}

        def stall_then_read(connection, head):
            received["head"] = head
            head_arrived.set()
            go_on.wait(30)
            length = int(re.search(rb"\r\ncontent-length: *(\d+)", head.lower()).group(1))
            body = bytearray(head.split(b"\r\n\r\n", 1)[1])
            while len(body) < length and (chunk := connection.recv(1 << 16)):
                body += chunk
            received["body"] = bytes(body)
            if len(body) == length:
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")

        server = RawServer(stall_then_read)
        home = self.home_for(server.url)
        env = {"PATH": os.environ.get("PATH", ""), "TZ": "UTC", "HOME": home.path}
        child = subprocess.Popen([harness.CLI, "put-object", "--bucket", "b", "--key", "k",
                                  "--body", source], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            self.assertTrue(head_arrived.wait(30), "the upload never started")
            change()
            go_on.set()
            stdout, stderr = child.communicate(timeout=30)
        finally:
            go_on.set()
            if child.poll() is None:
                child.kill()
                child.wait()
        server.stop()
        self.assertEqual(stderr, b"")
        return child.returncode, stdout, received["head"], received.get("body", b"")

    def test_file_that_shrinks_during_upload_fails_the_put(self):
        source = self.path("shrinking")
        with open(source, "wb") as f:
            f.truncate(64 * MiB)
        status, stdout, _, _ = self.put_while_changing(source, lambda: os.truncate(source, MiB))
        self.assertEqual(status, 1)
        self.assertEqual(stdout.decode(), "read %s: the file changed size while it was being "
                                          "uploaded\n" % source)

    def test_file_that_changes_size_while_it_is_hashed_sends_nothing(self):
        # strace holds the second read of the file, once its first chunk is
        # hashed, while the test cuts it shorter or makes it longer; the fstat
        # after the hashing agrees with either, so only the count of the bytes
        # hashed against the size at the open notices.
        for name, new_size in (("shrinks", 2 * MiB), ("grows", 16 * MiB)):
            with self.subTest(name):
                source = self.path("changing")
                write(source, random.Random(7).randbytes(8 * MiB))
                peer = RawPeer([[send(response(200))]])
                self.addCleanup(peer.stop)
                trace = self.path("strace-" + name)
                write(trace, b"")
                home = self.home_for(peer.url)
                env = {"PATH": os.environ.get("PATH", ""), "TZ": "UTC", "HOME": home.path,
                       **fixtures.TRACED_ENV}
                child = subprocess.Popen(
                    fixtures.strace(trace, "--seccomp-bpf", "-P", source,
                                    "-e", "trace=read,pread64",
                                    "-e", "inject=read,pread64:delay_enter=2000000:when=2")
                    + [harness.CLI, "put-object", "--bucket", "b", "--key", "k", "--body", source],
                    env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    deadline = time.monotonic() + 60
                    while not re.search(r"read(64)?\(.*= 1048576$", read(trace).decode(),
                                        re.MULTILINE):
                        if child.poll() is not None or time.monotonic() > deadline:
                            self.fail("the first chunk of the file was never read")
                        time.sleep(0.002)
                    os.truncate(source, new_size)
                    stdout, stderr = child.communicate(timeout=60)
                finally:
                    if child.poll() is None:
                        child.kill()
                    child.communicate()
                fixtures.assert_traced(self, trace, r"\(DELAYED\)$",
                                       "strace never held the second read")
                self.assertEqual((child.returncode, stdout.decode(), stderr),
                                 (1, "read %s: the file changed size while it was being "
                                     "uploaded\n" % source, b""))
                peer.stop()
                self.assertEqual(peer.heads, [])

    def test_file_removed_during_upload_is_sent_whole(self):
        # The open file outlives its name: what was hashed is what is sent.
        source = self.path("vanishing")
        data = random.Random(6).randbytes(8 * MiB)
        write(source, data)
        status, stdout, head, body = self.put_while_changing(source, lambda: os.unlink(source))
        self.assertEqual((status, stdout), (0, b"\n"))
        self.assertEqual(body, data)
        self.assertIn(b"\r\nContent-Md5: %s\r\n" % md5_base64(data).encode(), head)

    def test_slow_download_shows_a_meter_on_a_terminal_and_erases_it(self):
        body = b"m" * 40000

        def trickle(connection, head):
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
            for i in range(0, len(body), 2000):
                connection.sendall(body[i:i + 2000])
                time.sleep(0.08)

        server = RawServer(trickle)
        home = self.home_for(server.url)
        target = self.path("slow")
        leader, follower = pty.openpty()
        env = {"PATH": os.environ.get("PATH", ""), "TZ": "UTC", "HOME": home.path,
               "TERM": "xterm"}
        child = subprocess.Popen([harness.CLI, "get-object", "--bucket", "b", "--key", "k",
                                  "--outfile", target], env=env, stdout=subprocess.PIPE,
                                 stderr=follower)
        os.close(follower)
        shown = harness.read_terminal(leader, child)
        stdout = child.communicate(timeout=30)[0]
        os.close(leader)
        server.stop()
        self.assertEqual((child.returncode, stdout), (0, b""))
        self.assertEqual(read(target), body)
        erase = b"\r\x1b[K\x1b[C\x1b[J\r"
        self.assertRegex(shown, rb"^%s\x1b\[\?7lget  [0-9.]+ KiB / 39\.1 KiB +[0-9]+%%  "
                                rb"[0-9.]+ KiB/s" % re.escape(erase))
        # Erased, and the summary left in its place.
        self.assertRegex(shown, rb"%sreceived 39\.1 KiB in [0-9.]+ s, [0-9.]+ KiB/s\r\n$"
                         % re.escape(erase))


class MotoTest(TransferTestCase, harness.MotoTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        request = urllib.request.Request(cls.moto.url + "transfers", method="PUT")
        urllib.request.urlopen(request, timeout=30).close()

    def test_round_trips_carry_every_byte(self):
        # moto checks Content-MD5 against the bytes it received.
        for key, data in OBJECTS:
            with self.subTest(key=key):
                write(self.path("source"), data)
                put = self.put("transfers", key, self.path("source"))
                self.assertEqual((put.returncode, put.stdout), (0, b"\n"))
                target = self.path("target")
                got = self.get("transfers", key, target)
                self.assertEqual((got.returncode, got.stdout), (0, b""))
                self.assertEqual(read(target), data)

    def test_missing_key_is_printed_and_creates_no_file(self):
        got = self.get("transfers", "no such key", self.path("target"))
        self.assertEqual(got.returncode, 1)
        self.assertIn(b"<Code>NoSuchKey</Code>", got.stdout)
        self.assertTrue(got.stdout.endswith(b">\n"))
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
