"""Servers for the end-to-end tests and the demo: the project's local object store
(as a process of its own or in this process), moto_server, throwaway TLS
certificates, and the credentials file that points the program at them.

Every server listens on 127.0.0.1 with a port the system chose; the caller reads
the port back and stops what it started."""

import fcntl
import hashlib
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STORE_SCRIPT = os.path.join(HERE, "zelt_store.py")
START_TIMEOUT = 30

sys.path.insert(0, HERE)
import zelt_store  # noqa: E402


def _require(name):
    path = shutil.which(name)
    if path is None:
        raise RuntimeError(f"this test needs '{name}' on PATH, and it is missing")
    return path


class ServerProcess:
    """A server started as a child process; stop() ends it by its PID."""

    def __init__(self, argv, find_port, scheme="http", env=None):
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, env=env)
        self.pid = self.process.pid
        self.scheme = scheme
        self.output = b""
        try:
            self.port = self._wait_for_port(find_port)
        except BaseException:
            self.stop()
            raise
        self.url = f"{scheme}://127.0.0.1:{self.port}/"

    def _wait_for_port(self, find_port):
        # Raw reads, not a buffered readline: select() cannot see lines already buffered.
        deadline = time.monotonic() + START_TIMEOUT
        fd = self.process.stdout.fileno()
        pending = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                continue
            data = os.read(fd, 4096)
            if not data:
                break
            self.output += data
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                port = find_port(line.decode("utf-8", "replace").strip())
                if port:
                    return port
        raise RuntimeError("server did not report its port: %r" % self.output[-2000:])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        if self.process.stdout:
            self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_store(access_key="AKIDZELTTEST", secret_key="zelt/secret+key", buckets=("bucket",),
                data_dir=None, record_dir=None, script=None, tls_cert=None, tls_key=None,
                base_path=None):
    """The local object store as a process: returns a ServerProcess with .url."""
    argv = [sys.executable, STORE_SCRIPT, "--host", "127.0.0.1", "--port", "0",
            "--access-key", access_key, "--secret-key", secret_key]
    for bucket in buckets:
        argv += ["--bucket", bucket]
    for flag, value in (("--data-dir", data_dir), ("--record-dir", record_dir),
                        ("--script", script), ("--tls-cert", tls_cert), ("--tls-key", tls_key),
                        ("--base-path", base_path)):
        if value is not None:
            argv += [flag, value]
    return ServerProcess(argv, lambda line: int(line) if line.isdigit() else None,
                         scheme="https" if tls_cert else "http")


def start_moto():
    """moto_server on a free loopback port: returns a ServerProcess with .url."""
    argv = [_require("moto_server"), "-H", "127.0.0.1", "-p", "0"]

    def find_port(line):
        marker = "Running on http://127.0.0.1:"
        if marker in line:
            return int(line.split(marker, 1)[1].split("/")[0].strip())
        return None

    env = dict(os.environ, PYTHONUNBUFFERED="1")
    return ServerProcess(argv, find_port, env=env)


class LocalStore:
    """The local object store served by a thread of this process, for tests that
    script its responses and read its records directly."""

    def __init__(self, credentials=None, buckets=("bucket",), tls_cert=None, tls_key=None,
                 base_path="/", host="127.0.0.1"):
        self.credentials = credentials or {"AKIDZELTTEST": "zelt/secret+key"}
        self.store = zelt_store.Store(self.credentials, base_path=base_path)
        for bucket in buckets:
            self.store.create_bucket(bucket)
        self.server = zelt_store.serve(self.store, host=host, tls_cert=tls_cert, tls_key=tls_key)
        self.port = self.server.server_address[1]
        authority = "[%s]" % host if ":" in host else host
        self.url = "%s://%s:%d/" % ("https" if tls_cert else "http", authority, self.port)

    @property
    def records(self):
        return list(self.store.records)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.store.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def toml_string(text):
    """A TOML string holding text exactly: a literal string where that can be written."""
    if "'" not in text and "\n" not in text and "\r" not in text:
        return "'" + text + "'"
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return '"' + escaped.replace("\n", "\\n").replace("\r", "\\r") + '"'


def credentials_text(access_key, secret_key, endpoint):
    return ("zelt_access_key_id = %s\nzelt_secret_access_key = %s\nendpoint = %s\n"
            % (toml_string(access_key), toml_string(secret_key), toml_string(endpoint)))


def write_credentials(home, access_key, secret_key, endpoint):
    """Writes <home>/.zelt/credentials pointing at endpoint."""
    directory = os.path.join(home, ".zelt")
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "credentials"), "w", encoding="utf-8") as f:
        f.write(credentials_text(access_key, secret_key, endpoint))


class Certificates:
    """A throwaway CA (`authority`) and a server certificate it signed for the
    names and addresses, plus a second CA that signed nothing the tests serve,
    made with the openssl command on EC keys, which are quick to make. Under
    CTest they are made once per run, on first use, in the folder that
    ZELT_TEST_CERTIFICATES names (emptied before and after the run); elsewhere in
    a folder of their own that cleanup() removes."""

    def __init__(self, names=("localhost",), addresses=("127.0.0.1",),
                 authority="Zelt Test CA"):
        shared = os.environ.get("ZELT_TEST_CERTIFICATES")
        self._dir = None if shared else tempfile.TemporaryDirectory(prefix="zelt-tls-")
        root = shared or self._dir.name
        os.makedirs(root, exist_ok=True)
        # Tests that run at the same time wait for the one making a certificate.
        with open(os.path.join(root, "lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.other_ca = os.path.join(_made_once(root, ("Other CA",), _make_authority),
                                         "ca.pem")
            made = _made_once(root, (authority,), _make_authority)
            self.ca = os.path.join(made, "ca.pem")
            self.ca_key = os.path.join(made, "ca.key")
            made = _made_once(root, (authority, names, addresses),
                              lambda d, key: _make_server(d, self.ca, self.ca_key, names,
                                                          addresses))
            self.cert = os.path.join(made, "server.pem")
            self.key = os.path.join(made, "server.key")

    def cleanup(self):
        if self._dir is not None:
            self._dir.cleanup()


def _made_once(root, key, make):
    """The folder under root that holds what make(folder, key) makes for key,
    made now unless an earlier call made it; a half-made one is never seen."""
    folder = os.path.join(root, hashlib.sha256(repr(key).encode()).hexdigest()[:16])
    if not os.path.isdir(folder):
        making = tempfile.mkdtemp(prefix="making-", dir=root)
        make(making, key)
        os.rename(making, folder)
    return folder


def _openssl(*args):
    subprocess.run([_require("openssl"), *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, timeout=60)


EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _make_authority(folder, key):
    _openssl("req", "-x509", *EC_KEY, "-days", "2", "-subj", "/CN=" + key[0],
             "-keyout", os.path.join(folder, "ca.key"), "-out", os.path.join(folder, "ca.pem"),
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def _make_server(folder, ca, ca_key, names, addresses):
    alt = ",".join(["DNS:" + n for n in names] + ["IP:" + a for a in addresses])
    csr = os.path.join(folder, "server.csr")
    _openssl("req", *EC_KEY, "-subj", "/CN=" + names[0],
             "-keyout", os.path.join(folder, "server.key"), "-out", csr)
    extensions = os.path.join(folder, "server.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n" % alt)
    _openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
             "-set_serial", "0x" + os.urandom(16).hex(), "-days", "2", "-extfile", extensions,
             "-out", os.path.join(folder, "server.pem"))
