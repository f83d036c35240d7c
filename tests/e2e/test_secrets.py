"""The secret access key never leaves the credentials file: every command, on
its way to success and on every failure path, runs with a recognisable secret,
which must appear in no output, no error line, no request on the wire and no
file the program leaves or holds open. Authorization itself goes only to the
service: never on a redirect follow-up, never in the CONNECT of a proxy tunnel."""

import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness
from harness import CLI, CliTestCase
from own_network import own_network
from raw_peer import RESET, RawPeer, hold, response, send
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET = "zelt-SeCrEt-7f3a9c21d4e8b6"
# Pieces of it, so that a cut or re-quoted copy is caught too.
PIECES = [SECRET.encode(), b"SeCrEt-7f3a", b"9c21d4e8b6"]
KEY = "zelt_secret_access_key"


class SecretsTestCase(CliTestCase):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="zelt-secrets-tmp-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.work = tempfile.mkdtemp(prefix="zelt-secrets-work-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.body = os.path.join(self.work, "body")
        with open(self.body, "wb") as f:
            f.write(b"object bytes")

    def credentials(self, endpoint, secret_toml=None, key=KEY):
        written = secret_toml if secret_toml is not None else "'%s'" % SECRET
        self.home.write_credentials("zelt_access_key_id = '%s'\n%s = %s\nendpoint = '%s'\n"
                                    % (ACCESS_KEY, key, written, endpoint))

    def assert_no_secret(self, data, where, pieces=PIECES):
        for piece in pieces:
            self.assertNotIn(piece, data, "the secret shows in %s" % where)

    def run_checked(self, args, env=None, pieces=PIECES):
        """Runs the command with TMPDIR of its own; checks its output and every file
        left in TMPDIR, the working directory and HOME (the credentials aside). A
        crash leaves no secret behind either, but it is no pass: the run must end
        with a status of the program's own and whole lines on standard output."""
        result = self.run_cli(args, env=dict(env or {}, TMPDIR=self.tmp), timeout=120)
        self.assertGreaterEqual(result.returncode, 0, "%s ended by a signal" % args)
        self.assertRegex(result.stdout, rb"(\A|\n)\Z", args)
        self.assert_no_secret(result.stdout, "standard output of %s" % args, pieces)
        self.assert_no_secret(result.stderr, "standard error of %s" % args, pieces)
        credentials = os.path.join(self.home.path, ".zelt", "credentials")
        for top in (self.tmp, self.work, self.home.path):
            for directory, _, files in os.walk(top):
                for name in files:
                    path = os.path.join(directory, name)
                    if path != credentials:
                        with open(path, "rb") as f:
                            self.assert_no_secret(f.read(), path, pieces)
        return result

    def commands(self):
        outfile = os.path.join(self.work, "out")
        return [["list-objects", "--bucket", "bucket"],
                ["put-object", "--bucket", "bucket", "--key", "k", "--body", self.body],
                ["get-object", "--bucket", "bucket", "--key", "k", "--outfile", outfile],
                ["delete-object", "--bucket", "bucket", "--key", "k"]]


class SecretStaysHome(SecretsTestCase):
    def test_against_the_service(self):
        store = servers.LocalStore({ACCESS_KEY: SECRET}, buckets=("bucket",))
        self.addCleanup(store.stop)
        self.credentials(store.url)
        for args in self.commands():
            self.assertEqual(self.run_checked(args).returncode, 0, args)
        # A key the service does not know: its error document is shown.
        self.credentials(store.url, "'%s-wrong'" % SECRET)
        for args in self.commands():
            self.assertEqual(self.run_checked(args).returncode, 1, args)
        for record in store.records:
            self.assert_no_secret(record.raw, "a request")

    def test_network_and_peer_failures(self):
        certificates = servers.Certificates()
        self.addCleanup(certificates.cleanup)
        refused = "http://127.0.0.1:%d/" % harness.refusing_port(self)
        peers = [
            RawPeer([[RESET]]),
            RawPeer([[send(response(302, [("Location", "/loop")]))]]),
            RawPeer([[send(response(200, [("Content-Length", "10")], b"abc")), hold(30)]]),
            RawPeer([[send(b"HTTP/1.1 nonsense\r\n\r\n")]]),
            RawPeer([[send(response(200))]], tls_cert=certificates.cert, tls_key=certificates.key),
        ]
        for peer in peers:
            self.addCleanup(peer.stop)
        endpoints = [peer.url for peer in peers] + [
            refused, "ftp://127.0.0.1/", "http://127.0.0.1:1/%zz", "http:///"]
        for endpoint in endpoints:
            self.credentials(endpoint)
            for args in self.commands():
                with self.subTest(endpoint=endpoint, command=args[0]):
                    result = self.run_checked(args, env={"ZELT_IDLE_TIMEOUT": "1"})
                    self.assertEqual(result.returncode, 1)
        for peer in peers:
            for head in peer.heads:
                self.assert_no_secret(head, "a request")

    @own_network()
    def test_a_name_nobody_knows(self):
        self.credentials("https://zelt-no-such-host.test/")
        for args in self.commands():
            with self.subTest(command=args[0]):
                result = self.run_checked(args)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.endswith(
                    b"lookup zelt-no-such-host.test: no such host\n"), result.stdout)

    def test_local_failures(self):
        store = servers.LocalStore({ACCESS_KEY: SECRET}, buckets=("bucket",))
        self.addCleanup(store.stop)
        store.store.put_object("bucket", "k", b"object bytes")
        self.credentials(store.url)
        for args in (["put-object", "--bucket", "bucket", "--key", "k", "--body", "/nonexistent"],
                     ["put-object", "--bucket", "bucket", "--key", "k", "--body", self.work],
                     ["get-object", "--bucket", "bucket", "--key", "k", "--outfile", self.work],
                     ["get-object", "--bucket", "bucket", "--key", "k", "--outfile", "/dev/full"],
                     ["get-object", "--bucket", "bucket", "--key", "k", "--outfile",
                      os.path.join(self.work, "missing", "out")]):
            with self.subTest(args=args):
                self.assertEqual(self.run_checked(args).returncode, 1)

    def test_command_line_and_credentials_failures(self):
        mixed_case = "Zelt_Secret_Access_Key"
        numbers = [b"34567890", b"34__56"]
        # the value as written, its key as written, the pieces that must not show,
        # whether the credentials line shows the value masked
        forms = [("'%s'" % SECRET, KEY, PIECES, False),
                 ('"%s\\q"' % SECRET, KEY, PIECES, False),
                 ('"%s' % SECRET, KEY, PIECES, False),
                 (SECRET, KEY, PIECES, False),
                 ("['%s']" % SECRET, KEY, PIECES, False),
                 ("{ k = '%s' }" % SECRET, KEY, PIECES, False),
                 ("'%s'\nx" % SECRET, KEY, PIECES, False),
                 ("'''%s\n" % SECRET, KEY, PIECES, False),
                 (SECRET, mixed_case, PIECES, True),
                 ('"%s\\u12"' % SECRET, mixed_case, PIECES, True),
                 ("[ %s ]" % SECRET, mixed_case, PIECES, True),
                 ("1234567890123456789012345", mixed_case, numbers, True),
                 ("12_34__56", mixed_case, numbers, True)]
        for secret_toml, key, pieces, masked in forms:
            self.credentials("http://127.0.0.1:1/", secret_toml, key)
            for args, status, stderr in (
                    (["--help"], 0, b""), (["--version"], 0, b""),
                    (["help", "get-object"], 0, b""),
                    (["no-such-command"], 3, b"No help topic for 'no-such-command'\n"),
                    (["get-object", "--no-such-flag"], 2, b""),
                    (["put-object", "-h", "--help"], 2, b""),
                    (["delete-object", "--bucket"], 2, b"")):
                with self.subTest(secret=secret_toml, key=key, args=args):
                    result = self.run_checked(args, pieces=pieces)
                    self.assertEqual((result.returncode, result.stderr), (status, stderr))
                    if masked:
                        self.assertIn(b"***", result.stdout.split(b"\n")[0])

    def test_nothing_held_open_holds_the_secret(self):
        # While the program waits on a silent server, every file it holds open is
        # read through /proc: none may hold the secret, and the credentials file
        # (read whole and closed before any request) is no longer among them.
        if os.geteuid() != 0:
            # The program makes itself non-dumpable, which gives its /proc entries to root.
            self.skipTest("reading another process's open files needs root")
        peer = RawPeer([[hold(30)]])
        self.addCleanup(peer.stop)
        self.credentials(peer.url)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.path,
               "TMPDIR": self.tmp}
        process = subprocess.Popen([CLI, "get-object", "--bucket", "bucket", "--key", "k",
                                    "--outfile", os.path.join(self.work, "out")], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(process.wait, 30)
        self.addCleanup(process.kill)
        deadline = time.monotonic() + 30
        while not peer.heads and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(peer.heads, "the request did not arrive")
        descriptors = os.path.join("/proc", str(process.pid), "fd")
        for name in os.listdir(descriptors):
            path = os.path.join(descriptors, name)
            target = os.readlink(path)
            self.assertNotIn(".zelt", target)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.assert_no_secret(f.read(), target)


class NoCoreHoldsTheSecret(SecretsTestCase):
    def abort_in(self, argv, directory, ready):
        """Starts argv in directory with no limit on core files, aborts it once
        ready() holds, and returns whether the kernel wrote a core and the files
        that appeared in the directory where core_pattern puts them."""
        pattern = open("/proc/sys/kernel/core_pattern").read().strip()
        if pattern.startswith("|"):
            # A handler program takes the core; the unit check of the dumpable
            # flag (config_test) still stands.
            self.skipTest("core_pattern hands cores to a program: %s" % pattern)
        where = os.path.dirname(pattern) if pattern.startswith("/") else directory
        before = set(os.listdir(where))

        _, hard = resource.getrlimit(resource.RLIMIT_CORE)
        if hard != resource.RLIM_INFINITY:
            self.skipTest("core files are limited to %d bytes for this user" % hard)

        def unlimited():
            resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.path}
        process = subprocess.Popen(argv, cwd=directory, env=env, preexec_fn=unlimited,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not ready() and time.monotonic() < deadline:
            time.sleep(0.05)
        process.send_signal(signal.SIGABRT)
        _, status = os.waitpid(process.pid, 0)
        process.returncode = -signal.SIGABRT  # reaped above
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGABRT)
        return os.WCOREDUMP(status), sorted(set(os.listdir(where)) - before)

    def test_an_abort_writes_no_core(self):
        # The control: a dumpable program aborted the same way leaves a core here.
        control_dir = tempfile.mkdtemp(prefix="zelt-core-control-")
        self.addCleanup(shutil.rmtree, control_dir, True)
        started = time.monotonic()
        dumped, files = self.abort_in(["sleep", "60"], control_dir,
                                      lambda: time.monotonic() - started > 0.3)
        self.assertTrue(dumped and files, "the control left no core: the test shows nothing")

        # zelt-cli, aborted while it waits on a silent server with the secret in memory.
        peer = RawPeer([[hold(30)]])
        self.addCleanup(peer.stop)
        self.credentials(peer.url)
        dumped, files = self.abort_in(
            [CLI, "get-object", "--bucket", "bucket", "--key", "k", "--outfile", "out"],
            self.work, lambda: bool(peer.heads))
        self.assertTrue(peer.heads, "the request did not arrive")
        self.assertFalse(dumped)
        self.assertEqual([name for name in files if name != "out"], [])


class PasswordsInUrls(SecretsTestCase):
    def test_masked_where_the_url_parses_and_where_it_does_not(self):
        refused = harness.refusing_port(self)
        far = "http://fu:FarSecret3@127.0.0.1:%d/x" % refused
        peer = RawPeer([[send(response(302, [("Location", far)]))]])
        self.addCleanup(peer.stop)
        near = "http://u:Pw9Secret@127.0.0.1:%d/" % refused
        cases = [
            ("http://u:Pw9Secret@[::1/", {},
             "parse http://u:***@[::1/bucket"),
            ("https://zelt-store.test/", {"HTTPS_PROXY": "http://pu:PxSecret9@[::1"},
             'invalid proxy address "http://pu:***@[::1": '
             "parse http://pu:***@[::1: missing ']' in host"),
            (near, {}, "connect to 127.0.0.1:%d: connection refused" % refused),
            (peer.url, {}, "connect to 127.0.0.1:%d: connection refused" % refused),
        ]
        for endpoint, env, cause in cases:
            self.credentials(endpoint)
            for args in self.commands():
                with self.subTest(endpoint=endpoint, command=args[0]):
                    result = self.run_checked(args, env=env)
                    self.assertEqual(result.returncode, 1)
                    for password in (b"Pw9Secret", b"PxSecret9", b"FarSecret3"):
                        self.assertNotIn(password, result.stdout)
                    if endpoint == peer.url:
                        if args[0] == "delete-object":
                            continue  # follows no redirect
                        self.assertIn(b"Get http://fu:***@127.0.0.1:", result.stdout)
                    self.assertIn(cause.encode(), result.stdout)


class AuthorizationStaysWithTheService(SecretsTestCase):
    def test_never_on_a_redirect_follow_up(self):
        for command, status in (("get-object", 301), ("get-object", 302), ("get-object", 307),
                                ("put-object", 302), ("put-object", 303)):
            with self.subTest(command=command, status=status):
                other = RawPeer([[send(response(200, body=b"elsewhere"))]])
                self.addCleanup(other.stop)
                peer = RawPeer([[send(response(status, [("Location", "/moved")]))],
                                [send(response(302, [("Location", other.url + "far")]))]])
                self.addCleanup(peer.stop)
                self.credentials(peer.url)
                args = {"get-object": ["--outfile", os.path.join(self.work, "out")],
                        "put-object": ["--body", self.body]}[command]
                result = self.run_checked([command, "--bucket", "bucket", "--key", "k", *args])
                # An upload redirected by 302 was not stored, whatever the follow-up says.
                stored = command == "get-object" or status == 303
                self.assertEqual(result.returncode, 0 if stored else 1, result.stdout)
                first, follow_up = peer.heads
                (far,) = other.heads
                self.assertIn(b"\r\nAuthorization: AWS %s:" % ACCESS_KEY.encode(), first)
                for head in (follow_up, far):
                    self.assertTrue(head.startswith(b"GET "), head)
                    for name in (b"authorization", b"date", b"content-md5", b"content-type"):
                        self.assertNotIn(b"\r\n" + name + b":", head.lower())

    def test_never_to_a_proxy_in_the_clear_for_https(self):
        proxy = RawPeer([[send(response(407, [("Proxy-Authenticate", 'Basic realm="p"')]))]])
        self.addCleanup(proxy.stop)
        self.credentials("https://zelt-store.test/")
        for args in self.commands():
            with self.subTest(command=args[0]):
                result = self.run_checked(args, env={"HTTPS_PROXY": proxy.url})
                self.assertEqual(result.returncode, 1)
        self.assertEqual(len(proxy.heads), len(self.commands()))
        for head in proxy.heads:
            self.assertTrue(head.startswith(b"CONNECT zelt-store.test:443 HTTP/1.1\r\n"), head)
            for name in (b"authorization", b"proxy-authorization", b"date"):
                self.assertNotIn(b"\r\n" + name + b":", head.lower())


if __name__ == "__main__":
    unittest.main()
