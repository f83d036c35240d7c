"""Files that environment variables name never hold a run: a FIFO named by TZ,
OPENSSL_CONF or SSLKEYLOGFILE is never opened, and the credentials file as a
FIFO is waited for no longer than the connect time limit. A device, a socket or
a folder as the credentials file gives the credentials failure line."""

import os
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import CliTestCase
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
# Long enough for a run that waits on nothing; far below a wait for ever.
RUN_LIMIT = 20
# The connect time limit, which bounds the wait for the credentials' writer.
CONNECT_LIMIT = 30


class EnvironmentFiles(CliTestCase):
    def setUp(self):
        super().setUp()
        self.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",))
        self.addCleanup(self.store.stop)
        self.work = tempfile.mkdtemp(prefix="zelt-env-files-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.work]))
        self.fifo = os.path.join(self.work, "fifo")
        os.mkfifo(self.fifo)
        self.credentials = os.path.join(self.home.path, ".zelt", "credentials")
        os.makedirs(os.path.dirname(self.credentials))

    def delete(self, env=None, timeout=RUN_LIMIT):
        return self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"],
                            env=env, timeout=timeout)

    def test_a_fifo_named_by_the_environment_is_never_opened(self):
        # A local date-time in the credentials makes the reader ask for local time.
        harness.write(self.credentials, (servers.credentials_text(
            ACCESS_KEY, SECRET_KEY, self.store.url) + "when = 1979-05-27T07:32:00\n").encode())
        for variable, value in (("TZ", self.fifo), ("TZ", ":" + self.fifo),
                                ("OPENSSL_CONF", self.fifo), ("SSLKEYLOGFILE", self.fifo)):
            with self.subTest(variable=variable, value=value):
                result = self.delete({variable: value})
                self.assertEqual(result.stdout, b"\n")
                self.assertEqual(result.returncode, 0)
                if variable == "TZ":
                    self.assertTrue(self.store.records[-1].header("Date").endswith("+0000"))
        # Nothing ever opened the FIFO for writing: a reader now waits alone.
        reader = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.assertEqual(os.read(reader, 1), b"")
        os.close(reader)

    def test_a_key_log_that_is_a_regular_file_gets_the_secrets(self):
        certificates = servers.Certificates()
        self.addCleanup(certificates.cleanup)
        tls_store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",),
                                       tls_cert=certificates.cert, tls_key=certificates.key)
        self.addCleanup(tls_store.stop)
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, tls_store.url)
        key_log = os.path.join(self.work, "keys")
        result = self.delete({"SSLKEYLOGFILE": key_log, "SSL_CERT_FILE": certificates.ca})
        self.assertEqual(result.stdout, b"\n")
        self.assertIn(b"CLIENT_", harness.read(key_log))

    def test_credentials_from_a_fifo_wait_no_longer_than_the_connect_limit(self):
        os.replace(self.fifo, self.credentials)
        text = servers.credentials_text(ACCESS_KEY, SECRET_KEY, self.store.url).encode()

        # A writer that comes late is waited for.
        def write_late():
            time.sleep(1)
            harness.write(self.credentials, text)

        writer = threading.Thread(target=write_late)
        writer.start()
        result = self.delete()
        writer.join()
        self.assertEqual(result.stdout, b"\n")
        self.assertEqual(result.returncode, 0)

        # No writer at all: the wait ends with the credentials line.
        started = time.monotonic()
        result = self.delete(timeout=CONNECT_LIMIT + RUN_LIMIT)
        waited = time.monotonic() - started
        self.assertEqual(result.stdout.splitlines()[0],
                         b"read %s: timed out waiting for its writer" % self.credentials.encode())
        self.assertEqual(result.returncode, 1)
        self.assertGreaterEqual(waited, CONNECT_LIMIT - 1)

    def test_a_device_a_socket_or_a_folder_gives_the_credentials_line(self):
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        rows = (("device", lambda: os.symlink("/dev/zero", self.credentials),
                 "read {path}: not a regular file"),
                ("socket", lambda: listener.bind(self.credentials),
                 "open {path}: no such device or address"),
                ("folder", lambda: os.mkdir(self.credentials), "read {path}: is a directory"))
        for kind, make, line in rows:
            with self.subTest(kind=kind):
                subprocess.run(["rm", "-rf", self.credentials], check=True)
                make()
                result = self.delete()
                self.assertEqual(result.stdout.splitlines()[0],
                                 line.format(path=self.credentials).encode())
                self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
