"""Trust files are opened only when a request speaks TLS, and then only regular
files are read: a FIFO, a device, a missing file or a directory named by
SSL_CERT_FILE is one line naming it, before any byte of the request is sent;
in a certificate folder a subfolder or a FIFO is passed over. The system's
folder is replaced, for one run, by a bind mount in a mount namespace of its
own (`unshare --mount`), so the machine's files are never touched."""

import array
import fcntl
import os
import shutil
import tempfile
import termios
import unittest

import fixtures
from harness import CliTestCase, CLI, require_tool
from raw_peer import RawPeer, response, send
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
BODY = b"the store's answer"


class TrustSources(CliTestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = servers.Certificates()

    @classmethod
    def tearDownClass(cls):
        cls.certificates.cleanup()

    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zelt-trust-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # A folder of certificates as a system keeps it: the test CA, a subfolder
        # (as /etc/ssl/certs/java is) holding a certificate, a FIFO nobody writes
        # to, a FIFO with a certificate waiting in it, and a note.
        self.folder = os.path.join(self.dir, "certs")
        os.makedirs(os.path.join(self.folder, "java"))
        shutil.copy(self.certificates.ca, os.path.join(self.folder, "test-ca.pem"))
        shutil.copy(self.certificates.ca, os.path.join(self.folder, "java", "nested.pem"))
        os.mkfifo(os.path.join(self.folder, "pipe.pem"))
        os.mkfifo(os.path.join(self.folder, "waiting.pem"))
        # Open for reading and writing, so the FIFO keeps what is written even
        # while no reader has it open.
        self.waiting = os.open(os.path.join(self.folder, "waiting.pem"),
                               os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, self.waiting)
        with open(self.certificates.ca, "rb") as f:
            self.waiting_pem = f.read()
        os.write(self.waiting, self.waiting_pem)
        with open(os.path.join(self.folder, "README"), "w") as f:
            f.write("no certificate here\n")
        self.fifo = os.path.join(self.dir, "bundle-fifo")
        os.mkfifo(self.fifo)

    def peer(self, tls):
        keys = {"tls_cert": self.certificates.cert, "tls_key": self.certificates.key} if tls else {}
        peer = RawPeer([[send(response(200, body=BODY))]], **keys)
        self.addCleanup(peer.stop)
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, peer.url)
        return peer

    def delete(self, env, system_folder=None):
        """delete-object, traced for the files it opens; with system_folder, in a
        mount namespace where that folder stands at /etc/ssl/certs. Returns the
        result and every path it tried to open, whether or not the open failed."""
        trace = os.path.join(self.dir, "trace")
        command = fixtures.strace(trace, "--seccomp-bpf", "-e", "trace=open,openat,openat2")
        command += [CLI, "delete-object", "--bucket", "b", "--key", "k"]
        if system_folder is not None:
            command = [require_tool("unshare"), "--mount", "--propagation", "private",
                       require_tool("sh"), "-c",
                       'mount --bind "$0" /etc/ssl/certs && exec "$@"', system_folder, *command]
        result = self.run_cli(command[1:], binary=command[0], env={**env, **fixtures.TRACED_ENV})
        with open(trace, encoding="utf-8", errors="replace") as f:
            opened = [line.split('"')[1] for line in f if '"' in line]
        return result, opened

    def assert_passed_over(self, opened, folder):
        """The subfolder and the FIFOs of the certificate folder, seen at `folder`,
        were passed over: nothing below the subfolder was opened and the
        certificate waiting in a FIFO is still there, unread."""
        for path in opened:
            self.assertFalse(path.startswith(os.path.join(folder, "java") + "/"),
                             "%s was opened" % path)
        unread = array.array("i", [0])
        fcntl.ioctl(self.waiting, termios.FIONREAD, unread)
        self.assertEqual(unread[0], len(self.waiting_pem), "a FIFO was read")

    def assert_read_nothing_of(self, opened, *paths):
        for path in opened:
            for trusted in paths:
                self.assertFalse(path.startswith(trusted), "%s was opened" % path)

    def test_plain_http_opens_no_trust_file(self):
        # name, environment, the folder standing at /etc/ssl/certs (None: the system's own)
        cases = [
            ("the system store", {}, None),
            ("SSL_CERT_FILE a FIFO", {"SSL_CERT_FILE": self.fifo}, None),
            ("SSL_CERT_FILE missing", {"SSL_CERT_FILE": self.dir + "/missing.pem"}, None),
            ("SSL_CERT_FILE a directory", {"SSL_CERT_FILE": self.folder}, None),
            ("SSL_CERT_DIR with a subfolder and a FIFO", {"SSL_CERT_DIR": self.folder}, None),
            ("the system folder with a subfolder and a FIFO", {}, self.folder),
        ]
        for name, env, system_folder in cases:
            with self.subTest(name):
                self.peer(tls=False)
                result, opened = self.delete(env, system_folder)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, BODY + b"\n", b""))
                self.assert_read_nothing_of(opened, self.dir, "/etc/ssl/certs", "/etc/pki")

    def test_an_unusable_certificate_file_fails_before_the_request(self):
        cases = [
            ("a FIFO", self.fifo, "not a regular file"),
            ("a device", "/dev/zero", "not a regular file"),
            ("missing", self.dir + "/missing.pem", "no such file or directory"),
            ("a directory", self.folder, "is a directory"),
        ]
        for name, path, reason in cases:
            with self.subTest(name):
                peer = self.peer(tls=True)
                result = self.run_cli(["delete-object", "--bucket", "b", "--key", "k"],
                                      env={"SSL_CERT_FILE": path}, timeout=20)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, b"SSL_CERT_FILE %s: %s\n" % (path.encode(), reason.encode()),
                                  b""))
                self.assertEqual(peer.heads, [])

    def test_a_certificate_folder_with_a_subfolder_and_a_fifo_serves_https(self):
        # The system's bundle file stands in /etc/ssl/certs, so with the test's
        # folder there only the folder's certificates are left.
        for name, env, system_folder in (
                ("SSL_CERT_DIR", {"SSL_CERT_DIR": "/nonexistent:" + self.folder}, self.dir),
                ("the system folder", {}, self.folder)):
            with self.subTest(name):
                peer = self.peer(tls=True)
                result, opened = self.delete(env, system_folder)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, BODY + b"\n", b""))
                self.assertEqual(len(peer.heads), 1)
                folder = self.folder if name == "SSL_CERT_DIR" else "/etc/ssl/certs"
                self.assertIn(os.path.join(folder, "test-ca.pem"), opened)
                self.assert_passed_over(opened, folder)


if __name__ == "__main__":
    unittest.main()
