"""Shared helpers of the end-to-end tests: run the built binary in a home of
its own, with a credentials file the test chooses."""

import base64
import hashlib
import hmac
import http.client
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import own_network
import servers

CLI = os.environ.get("ZELT_CLI")
if not CLI or not os.access(CLI, os.X_OK):
    raise RuntimeError("ZELT_CLI must name the built zelt-cli binary (CTest sets it)")
NOBODY = 65534


def require_tool(name):
    """The path of an outside tool the test needs; fails loudly when it is missing."""
    path = shutil.which(name)
    if path is None:
        raise RuntimeError(f"this test needs '{name}' on PATH, and it is missing")
    return path


def refusing_port(test):
    """A loopback port that refuses every connection for as long as the test
    runs: a socket is bound to it and never listens, so no server that another
    test starts on port 0 in parallel can take it over."""
    holder = socket.socket()
    test.addCleanup(holder.close)
    holder.bind(("127.0.0.1", 0))
    return holder.getsockname()[1]


def read(path):
    """The whole content of a file, as bytes."""
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    """Replaces a file's content with the given bytes."""
    with open(path, "wb") as f:
        f.write(data)


def authorization(access_key, secret_key, string_to_sign):
    """The Authorization field the service expects for the string to sign,
    computed with Python's own HMAC-SHA1."""
    digest = hmac.new(secret_key.encode(), string_to_sign.encode(), hashlib.sha1).digest()
    return "AWS %s:%s" % (access_key, base64.b64encode(digest).decode())


def get_into_outfiles(test, directory, run_get, old=b"precious local data"):
    """Runs get-object, run_get(outfile), into an existing outfile and into a new
    one in `directory`, which holds nothing else, for a run that must fail: the
    existing file keeps its bytes and time stamp, no new file and no temporary
    one is left. Returns the two results."""
    existing = os.path.join(directory, "existing")
    write(existing, old)
    before = os.stat(existing)
    results = [run_get(outfile) for outfile in (existing, os.path.join(directory, "new"))]
    test.assertEqual(read(existing), old)
    test.assertEqual(os.stat(existing).st_mtime_ns, before.st_mtime_ns)
    test.assertEqual(os.listdir(directory), ["existing"])
    return results


class Home:
    """A temporary HOME, optionally holding .zelt/credentials."""

    def __init__(self, credentials=None):
        self._dir = tempfile.TemporaryDirectory(prefix="zelt-home-")
        self.path = self._dir.name
        if credentials is not None:
            self.write_credentials(credentials)

    def write_credentials(self, content):
        os.makedirs(os.path.join(self.path, ".zelt"), exist_ok=True)
        data = content.encode() if isinstance(content, str) else content
        with open(os.path.join(self.path, ".zelt", "credentials"), "wb") as f:
            f.write(data)

    def cleanup(self):
        self._dir.cleanup()


def read_terminal(leader, child, tick=None, wait=0.5, deadline=30):
    """What the child writes to the pseudo-terminal whose other end is `leader`,
    until it closes or the child ends; `tick`, if given, runs between reads."""
    shown = b""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if tick is not None:
            tick()
        ready, _, _ = select.select([leader], [], [], wait)
        if ready:
            try:
                data = os.read(leader, 4096)
            except OSError:  # the terminal closed with the child
                break
            if not data:
                break
            shown += data
        elif child.poll() is not None:
            break
    return shown


def run_cli(args, home=None, env=None, argv0=None, stdin=None, timeout=60, binary=None):
    """Runs zelt-cli with the given arguments; returns the CompletedProcess with
    stdout and stderr as bytes. HOME is the given Home (or path); TZ defaults to UTC."""
    full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
    if home is not None:
        full_env["HOME"] = home.path if isinstance(home, Home) else home
    if env:
        full_env.update(env)
    full_env = {k: v for k, v in full_env.items() if v is not None}
    exe = binary or CLI
    argv = [argv0 if argv0 is not None else exe] + list(args)
    return subprocess.run(argv, executable=exe, env=full_env, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def as_user(uid=NOBODY):
    """The words that run a command as `uid`, in the group of that number and in
    no other, so that file permissions bind it."""
    return [require_tool("setpriv"), "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


def run_cli_unprivileged(args, home, **kw):
    """Runs zelt-cli as a user that file permissions bind (the other keywords
    are run_cli's). The tests may run as root, whom permissions do not stop, so
    then the run drops to nobody."""
    if os.geteuid() != 0:
        return run_cli(args, home=home, **kw)
    setpriv, *options = as_user()
    return run_cli([*options, CLI, *args], home=home, binary=setpriv, **kw)


class CliTestCase(unittest.TestCase):
    """A test case with an empty home (no credentials file) per test."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def run(self, result=None):
        own_network.prepare(self)
        return super().run(result)

    def run_cli(self, args, **kw):
        kw.setdefault("home", self.home)
        return run_cli(args, **kw)


class MotoTestCase(CliTestCase):
    """Tests against one moto_server for the class; each test's home holds
    credentials for it."""

    @classmethod
    def setUpClass(cls):
        cls.moto = servers.start_moto()

    @classmethod
    def tearDownClass(cls):
        cls.moto.stop()

    def setUp(self):
        super().setUp()
        servers.write_credentials(self.home.path, "testing", "testing", self.moto.url)

    def request(self, method, path, body=None):
        """Sends a request of the test's own to moto, the path as written; returns
        (status, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.moto.port, timeout=30)
        try:
            connection.request(method, path, body=body)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()
