"""put-object bodies that are not a plain file opened by name: a descriptor the
caller hands over (standard input after a consumed header, a socket, a file the
caller may read but the command's user may not, a positioned file behind
/dev/fd/N, one open only for writing), a block device, and a pipe whose copy
cannot be made. What arrived is read back from the local store."""

import base64
import hashlib
import os
import random
import resource
import socket
import subprocess
import tempfile
import threading
import unittest

import fixtures
import harness
from harness import read, write
import servers

MiB = 1 << 20
ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"


def md5_base64(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()


class BodySourcesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",))

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()

    def setUp(self):
        self.store.store.records.clear()
        self.home = harness.Home(servers.credentials_text(ACCESS_KEY, SECRET_KEY, self.store.url))
        self.addCleanup(self.home.cleanup)
        scratch = tempfile.TemporaryDirectory(prefix="zelt-body-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, body, stdin=None, pass_fds=(), env=None, unprivileged=False, key="k",
            file_size=None):
        """Runs put-object of `body`; returns (status, stdout). stdin may be any
        file object or descriptor; the run may drop to nobody, and have a file
        size limit."""
        argv = [harness.CLI, "put-object", "--bucket", "bucket", "--key", key, "--body", body]
        if unprivileged:
            # Nobody reaches the credentials, and nothing else of the test's.
            for path in (self.home.path, os.path.join(self.home.path, ".zelt")):
                os.chmod(path, 0o755)
            argv = harness.as_user() + argv
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
                    "HOME": self.home.path, **(env or {})}

        def limit():
            if file_size is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

        result = subprocess.run(argv, env=full_env, stdin=stdin, pass_fds=pass_fds,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                                preexec_fn=limit)
        self.assertEqual(result.stderr, b"")
        return result.returncode, result.stdout

    def assert_stored(self, data, key="k"):
        self.assertEqual(self.store.store.object_bytes("bucket", key), data)
        request = self.store.records[-1]
        self.assertEqual(request.header("Content-MD5"), md5_base64(data))
        self.assertEqual(request.header("Content-Length"), str(len(data)))

    def test_stdin_after_a_consumed_header(self):
        # The shell reads the first line; the upload holds what follows it, and
        # the input is left at its end for the command after it.
        for size in (100, 2 * MiB + 3):
            with self.subTest(size=size):
                data = random.Random(size).randbytes(size).replace(b"\n", b"-")
                write(self.path("input"), b"header line\n" + data)
                script = ('{ read -r header; "$0" put-object --bucket bucket --key k '
                          '--body /dev/stdin; cat > "$2"; } < "$1"')
                result = subprocess.run(
                    [harness.require_tool("sh"), "-c", script, harness.CLI, self.path("input"),
                     self.path("after")],
                    env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.path},
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"\n", b""))
                self.assert_stored(data)
                self.assertEqual(read(self.path("after")), b"")

    def test_stdin_a_socket(self):
        # As a service manager or inetd hands it over: no path reopens a socket.
        data = random.Random(5).randbytes(3 * MiB + 1)
        ours, theirs = socket.socketpair()
        with ours, theirs:
            def feed():
                ours.sendall(data)
                ours.shutdown(socket.SHUT_WR)

            feeder = threading.Thread(target=feed)
            feeder.start()
            try:
                status = self.put("/dev/stdin", stdin=theirs.fileno())
            finally:
                theirs.close()
                feeder.join()
        self.assertEqual(status, (0, b"\n"))
        self.assert_stored(data)

    def test_file_the_caller_opened_for_another_user(self):
        # `setpriv --reuid nobody zelt-cli ... < private`: the caller may read the
        # file, the command's user may not even reach it by name.
        private_dir = self.path("private")
        os.mkdir(private_dir, 0o700)
        private = os.path.join(private_dir, "data")
        data = random.Random(7).randbytes(MiB + MiB // 2)
        write(private, data)
        os.chmod(private, 0o600)
        for body in ("/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"):
            with self.subTest(body=body), open(private, "rb") as stdin:
                self.assertEqual(self.put(body, stdin=stdin, unprivileged=True), (0, b"\n"))
                self.assert_stored(data)

    def test_positioned_file_behind_a_descriptor(self):
        for size, offset in ((5000, 1234), (3 * MiB + 99, 77777)):
            with self.subTest(size=size):
                data = random.Random(size).randbytes(size)
                write(self.path("input"), data)
                fd = os.open(self.path("input"), os.O_RDONLY)
                try:
                    os.lseek(fd, offset, os.SEEK_SET)
                    status = self.put("/dev/fd/%d" % fd, pass_fds=(fd,))
                    # Left where a reader that consumed the body leaves it.
                    self.assertEqual(os.lseek(fd, 0, os.SEEK_CUR), size)
                finally:
                    os.close(fd)
                self.assertEqual(status, (0, b"\n"))
                self.assert_stored(data[offset:])

    def test_descriptor_open_only_for_writing_sends_nothing(self):
        write(self.path("output"), b"bytes the caller writes to, not ours to send")
        fd = os.open(self.path("output"), os.O_WRONLY)
        try:
            status = self.put("/dev/fd/%d" % fd, pass_fds=(fd,))
        finally:
            os.close(fd)
        self.assertEqual(status, (1, b"read /dev/fd/%d: bad file descriptor\n" % fd))
        self.assertEqual(self.store.records, [])

    def test_block_device_is_read_twice_not_copied(self):
        # A loop device over an image: its st_size is 0, its length the image's.
        # Under a file size limit of 1 MiB any copy aside would fail.
        if os.geteuid() != 0:
            self.fail("this test sets up a loop device and so needs to run as root")
        data = random.Random(11).randbytes(3 * MiB + 3 * 512)
        write(self.path("image"), data)
        device = fixtures.loop_device(self.addCleanup, self.path("image"), read_only=True)
        with self.subTest(body=device):
            self.assertEqual(self.put(device, file_size=MiB), (0, b"\n"))
            self.assert_stored(data)
        fd = os.open(device, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        os.lseek(fd, 512, os.SEEK_SET)
        with self.subTest(body="positioned descriptor"):
            self.assertEqual(
                self.put("/dev/fd/%d" % fd, pass_fds=(fd,), file_size=MiB), (0, b"\n"))
            self.assert_stored(data[512:])
            self.assertEqual(os.lseek(fd, 0, os.SEEK_CUR), len(data))

    def test_piped_body_whose_copy_cannot_be_made(self):
        # Run as nobody, with a TMPDIR only root may write: one line, nothing sent.
        tmpdir = self.path("root-only")
        os.mkdir(tmpdir, 0o755)
        os.chmod(self.dir, 0o755)
        data = random.Random(13).randbytes(2 * MiB)
        reader, writer = os.pipe()
        feeder = threading.Thread(target=self.feed_and_close, args=(writer, data))
        feeder.start()
        try:
            status = self.put("/dev/stdin", stdin=reader, env={"TMPDIR": tmpdir},
                              unprivileged=True)
        finally:
            os.close(reader)
            feeder.join()
        self.assertEqual(status, (1, b"open %s (temporary file): permission denied\n"
                                  % tmpdir.encode()))
        self.assertEqual(os.listdir(tmpdir), [])
        self.assertEqual(self.store.records, [])

    @staticmethod
    def feed_and_close(fd, data):
        try:
            os.write(fd, data)
        except BrokenPipeError:
            pass  # the command stopped reading, as it should
        finally:
            os.close(fd)


if __name__ == "__main__":
    unittest.main()
