"""Faults of the peer, the network, TLS, proxies and the credentials file, as
whole-program runs. After each: exactly one clear line on standard output,
nothing on standard error, exit status 1, and nothing lost: an existing outfile
keeps its bytes and its time stamp, no new outfile appears, and no temporary
file is left beside it."""

import gzip
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import CliTestCase, require_tool
from raw_peer import CLOSE, DRAIN, RESET, TLS_CLOSE, RawPeer, hold, response, send, trickle
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
# Short enough to keep the silent cases quick, long enough for a loaded machine.
IDLE_SECONDS = 2


class FaultTestCase(CliTestCase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zelt-faults-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def peer(self, *scripts, **tls):
        peer = RawPeer(list(scripts), **tls)
        self.addCleanup(peer.stop)
        return peer

    def point_at(self, endpoint):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)

    def get(self, endpoint, env=None, key="k"):
        """get-object of bucket/key from the endpoint, into an existing and into a
        new outfile, in a folder of their own so that a row that fails leaves
        nothing for the next; both must stay as they were. Returns the results."""
        self.point_at(endpoint)
        return harness.get_into_outfiles(
            self, tempfile.mkdtemp(dir=self.dir), lambda outfile: self.run_cli(
                ["get-object", "--bucket", "bucket", "--key", key, "--outfile", outfile], env=env))

    def assert_one_line(self, result, line):
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.stdout.decode(errors="replace"), line + "\n")
        self.assertEqual(result.returncode, 1)

    def assert_get_fails(self, endpoint, line, env=None):
        for result in self.get(endpoint, env=env):
            self.assert_one_line(result, line)

    def delete(self, endpoint, env=None):
        self.point_at(endpoint)
        return self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"], env=env)


class BrokenResponses(FaultTestCase):
    def test_connection_reset(self):
        body = gzip.compress(os.urandom(64 * 1024))  # does not shrink: the reset comes mid-body
        head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n" % (len(body) + 10)
        for name, script, line in (
                ("before the head", [RESET], "Get {url}: receive: connection reset by peer"),
                ("in the middle of the body", [send(head + b"\r\n" + body[:1000]), RESET],
                 "receive: connection reset by peer"),
                ("in the middle of a gzip body",
                 [send(head + b"Content-Encoding: gzip\r\n\r\n" + body[:len(body) // 2]), RESET],
                 "receive: connection reset by peer"),
        ):
            with self.subTest(name):
                peer = self.peer(script)
                self.assert_get_fails(peer.url, line.format(url=peer.url + "bucket/k"))
                self.assertEqual(self.delete(peer.url).stdout,
                                 b"receive: connection reset by peer\n")

    def test_broken_gzip(self):
        body = gzip.compress(b"object data " * 5000)
        for name, sent, line in (
                ("truncated", body[:len(body) // 2], "gzip: compressed data ends too early"),
                ("not gzip at all", b"plain bytes", "gzip: incorrect header check"),
                ("trailing garbage", body + b"junk", "gzip: incorrect header check"),
        ):
            with self.subTest(name):
                peer = self.peer([send(response(200, [("Content-Encoding", "gzip")], sent))])
                self.assert_get_fails(peer.url, line)

    def test_malformed_heads(self):
        # name, what the peer sends, the cause after "malformed http response"
        # where the row pins one (None: any detail, or none)
        conflicting, too_large = ": conflicting Content-Length", ": head too large"
        cases = [
            ("status not a number", b"HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n", None),
            ("no http at all", b"SSH-2.0-OpenSSH_9.2\r\n", None),
            ("nothing but a body", b"hello\r\n\r\n", None),
            ("header without colon", b"HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\nhello", None),
            ("NUL in a header",
             b"HTTP/1.1 200 OK\r\nX-Odd: a\x00b\r\nContent-Length: 5\r\n\r\nhello", None),
            ("negative length", b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", None),
            ("conflicting lengths",
             b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
             conflicting),
            ("conflicting list", b"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!",
             conflicting),
            ("one huge header line",
             b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * 200_000 + b"\r\n\r\n", too_large),
            ("endless headers",
             b"HTTP/1.1 200 OK\r\n" + b"X-Many: aaaaaaaaaaaaaa\r\n" * 100_000, too_large),
        ]
        for name, sent, detail in cases:
            cause = ("malformed http response" + re.escape(detail) if detail
                     else r"malformed http response(: [A-Za-z -]+)?") + r"\n$"
            with self.subTest(name):
                peer = self.peer([send(sent), CLOSE])
                for result in self.get(peer.url):
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, b"")
                    self.assertRegex(result.stdout.decode(errors="replace"),
                                     "^Get %sbucket/k: %s" % (re.escape(peer.url), cause))
                result = self.delete(peer.url)
                self.assertRegex(result.stdout.decode(), "^" + cause)
                self.assertEqual(result.returncode, 1)

    def test_broken_chunked_body(self):
        peer = self.peer([send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               b"5\r\nhello\r\nzz\r\n"), CLOSE])
        self.assert_get_fails(peer.url, "malformed chunked encoding")

    def test_same_length_twice_is_fine(self):
        peer = self.peer([send(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n"
                               b"hello")])
        outfile = os.path.join(self.dir, "out")
        self.point_at(peer.url)
        result = self.run_cli(["get-object", "--bucket", "bucket", "--key", "k",
                               "--outfile", outfile])
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        with open(outfile, "rb") as f:
            self.assertEqual(f.read(), b"hello")


class FullOutput(FaultTestCase):
    def test_output_to_a_full_device_fails(self):
        # Standard output is the only place for the command's line, so nothing
        # can be printed: the status alone says that the output was lost, on the
        # answer's success and on its failure.
        store = servers.LocalStore({ACCESS_KEY: SECRET_KEY})
        self.addCleanup(store.stop)
        store.store.put_object("bucket", "k", b"x")
        self.point_at(store.url)
        upload = os.path.join(self.dir, "upload")
        with open(upload, "wb") as f:
            f.write(b"data")
        for args in (["list-objects", "--bucket", "bucket"],
                     ["list-objects", "--bucket", "missing"],
                     ["put-object", "--bucket", "bucket", "--key", "k", "--body", upload],
                     ["delete-object", "--bucket", "bucket", "--key", "k"],
                     ["delete-object", "--bucket", "missing", "--key", "k"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result = subprocess.run([harness.CLI, *args], stdout=full, stderr=subprocess.PIPE,
                                        env={"HOME": self.home.path, "PATH": os.environ["PATH"]},
                                        timeout=60)
                self.assertEqual((result.returncode, result.stderr), (1, b""))


class CloseFramedBodies(FaultTestCase):
    """A body without Content-Length or chunked coding ends with the connection.
    Over TLS only the server's close_notify tells that end from a cut; over
    plain http nothing can."""

    def test_a_tls_close_without_close_notify_fails_every_command(self):
        certificates = servers.Certificates()
        self.addCleanup(certificates.cleanup)
        env = {"SSL_CERT_FILE": certificates.ca}
        body = b"<ListBucketResult><Name>bucket</Name></ListBucketResult>"
        head = b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
        upload = self.dir + "-upload"
        with open(upload, "wb") as f:
            f.write(b"data")
        self.addCleanup(os.unlink, upload)
        cut = "tls: connection closed without close_notify before the end of the body"
        commands = {
            "list-objects": (["list-objects", "--bucket", "bucket"], [],
                             b'{"ListBucketResult": {"Name": "bucket"}}\n\n'),
            "put-object": (["put-object", "--bucket", "bucket", "--key", "k", "--body", upload],
                           [DRAIN], body + b"\n"),
            "delete-object": (["delete-object", "--bucket", "bucket", "--key", "k"], [],
                              body + b"\n"),
        }
        for end, closed in (("without close_notify", CLOSE), ("with close_notify", TLS_CLOSE)):
            for name, (args, before, printed) in commands.items():
                with self.subTest(name, end=end):
                    peer = self.peer([*before, send(head + body), closed],
                                     tls_cert=certificates.cert, tls_key=certificates.key)
                    self.point_at(peer.url)
                    result = self.run_cli(args, env=env)
                    if closed == CLOSE:
                        self.assert_one_line(result, cut)
                    else:
                        self.assertEqual((result.returncode, result.stdout, result.stderr),
                                         (0, printed, b""))
            with self.subTest("get-object", end=end):
                peer = self.peer([send(head + body), closed], tls_cert=certificates.cert,
                                 tls_key=certificates.key)
                if closed == CLOSE:
                    self.assert_get_fails(peer.url, cut, env=env)
                    continue
                self.point_at(peer.url)
                outfile = os.path.join(self.dir, "whole")
                result = self.run_cli(["get-object", "--bucket", "bucket", "--key", "k",
                                       "--outfile", outfile], env=env)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                with open(outfile, "rb") as f:
                    self.assertEqual(f.read(), body)


class Redirects(FaultTestCase):
    def test_redirect_loop_stops_after_ten_requests(self):
        peer = self.peer([send(response(302, [("Location", "/bucket/again")]))])
        self.assert_get_fails(peer.url, "Get /bucket/again: stopped after 10 redirects")
        self.assertEqual(len(peer.heads), 20)

    def test_a_redirect_body_is_read_no_further_than_64_kib(self):
        # The redirect announces a long body and sends 64 KiB of it, then one more
        # byte 3 s later, then nothing. Following at once would mean a lower
        # limit; waiting for the rest, a higher one (the idle limit, 30 s, ends
        # that wait). The follow-up is made after the extra byte, not before.
        limit, pause = 64 * 1024, 3
        head = b"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: %d\r\n\r\n" % (
            16 * limit)
        peer = self.peer([send(head + b"r" * limit), hold(pause), send(b"r"), hold(60)],
                         [send(response(200, body=b"the object"))])
        self.point_at(peer.url)
        outfile = os.path.join(self.dir, "out")
        started = time.monotonic()
        result = self.run_cli(["get-object", "--bucket", "bucket", "--key", "k",
                               "--outfile", outfile], env={"ZELT_IDLE_TIMEOUT": "30"})
        elapsed = time.monotonic() - started
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        with open(outfile, "rb") as f:
            self.assertEqual(f.read(), b"the object")
        self.assertGreaterEqual(elapsed, pause, "followed before the limit was passed")
        self.assertLess(elapsed, 20, "read the redirect's body beyond the limit")

    def test_redirected_upload_prints_the_follow_up_and_fails_unless_see_other(self):
        # 302 sends the upload elsewhere unstored; 303 says it was handled.
        upload = os.path.join(self.dir, "upload")
        with open(upload, "wb") as f:
            f.write(b"data")
        close = ("Connection", "close")
        for status, final, code in ((302, 200, 1), (303, 200, 0), (303, 404, 1)):
            with self.subTest(status=status, final=final):
                peer = self.peer([send(response(status, [("Location", "/login"), close]))],
                                 [send(response(final, [close], b"the login page"))])
                self.point_at(peer.url)
                result = self.run_cli(["put-object", "--bucket", "bucket", "--key", "k",
                                       "--body", upload])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (code, b"the login page\n", b""))
                self.assertTrue(peer.heads[1].startswith(b"GET /login HTTP/1.1\r\n"))

    def test_a_hostile_location_reaches_the_line_escaped(self):
        # Terminal controls (retitle the window, clear the screen), a C1 CSI and a
        # byte of no UTF-8 sequence; the body of a response stays as sent.
        def moved(location):
            return send(b"HTTP/1.1 302 Found\r\nLocation: " + location +
                        b"\r\nContent-Length: 0\r\n\r\n")
        for location, line in (
                (b"/\x1b]0;pwned\x07\x1b[2J",
                 'Get /%1B]0;pwned%07%1B[2J: failed to parse Location header '
                 '"/\\x1b]0;pwned\\a\\x1b[2J": parse /%1B]0;pwned%07%1B[2J: '
                 'invalid control character in URL'),
                (b"/\xc2\x9b2J\xff", "Get /%C2%9B2J%FF: stopped after 10 redirects"),
        ):
            with self.subTest(location=location):
                peer = self.peer([moved(location)])
                self.assert_get_fails(peer.url, line)
        body = b"\x1b]0;title\x07\xc2\x9b\xff"
        peer = self.peer([send(response(404, body=body))])
        self.assertEqual(self.delete(peer.url).stdout, body + b"\n")

    def test_redirect_to_an_unsupported_scheme(self):
        for location in ("ftp://127.0.0.1/bucket/k", "file:///etc/passwd", "gopher:x"):
            with self.subTest(location=location):
                peer = self.peer([send(response(301, [("Location", location)]))])
                scheme = location.split(":")[0]
                self.assert_get_fails(peer.url, 'Get %s: unsupported protocol scheme "%s"'
                                      % (location, scheme))

    def test_redirect_from_https_to_http_drops_referer_and_authorization(self):
        certificates = servers.Certificates()
        self.addCleanup(certificates.cleanup)
        plain = self.peer([send(response(200, body=b"the object"))])
        secure = self.peer([send(response(302, [("Location", plain.url + "elsewhere")]))],
                           tls_cert=certificates.cert, tls_key=certificates.key)
        self.point_at(secure.url)
        outfile = os.path.join(self.dir, "out")
        result = self.run_cli(["get-object", "--bucket", "bucket", "--key", "k",
                               "--outfile", outfile], env={"SSL_CERT_FILE": certificates.ca})
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        with open(outfile, "rb") as f:
            self.assertEqual(f.read(), b"the object")
        (first,) = secure.heads
        (follow_up,) = plain.heads
        self.assertIn(b"\r\nAuthorization: AWS %s:" % ACCESS_KEY.encode(), first)
        self.assertTrue(follow_up.startswith(b"GET /elsewhere HTTP/1.1\r\n"), follow_up)
        for name in (b"authorization", b"referer", b"date"):
            self.assertNotIn(b"\r\n" + name + b":", follow_up.lower())


class SlowPeers(FaultTestCase):
    def test_trickle_succeeds_beyond_the_idle_limit(self):
        # The whole response takes about 6 s, one byte every 100 ms, well past the idle
        # limit: what counts is that bytes keep coming, in the head as in the body.
        sent = response(200, body=b"slow but steady")
        peer = self.peer([trickle(sent, 0.1)])
        self.point_at(peer.url)
        outfile = os.path.join(self.dir, "out")
        started = time.monotonic()
        result = self.run_cli(["get-object", "--bucket", "bucket", "--key", "k",
                               "--outfile", outfile], env={"ZELT_IDLE_TIMEOUT": "2"})
        self.assertGreater(time.monotonic() - started, len(sent) * 0.1)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        with open(outfile, "rb") as f:
            self.assertEqual(f.read(), b"slow but steady")

    def never_accepted(self):
        """A socket that listens and is never accepted from: the kernel completes
        the connection; nobody ever reads or responds."""
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        return "http://127.0.0.1:%d/" % silent.getsockname()[1]

    def test_silence_fails_after_the_idle_limit(self):
        env = {"ZELT_IDLE_TIMEOUT": str(IDLE_SECONDS)}
        cause = "nothing received or sent for %d s" % IDLE_SECONDS
        for name, endpoint, get_line in (
                ("never accepted", self.never_accepted, "Get {url}: " + cause),
                ("before the head", lambda: self.peer([hold(60)]).url, "Get {url}: " + cause),
                ("in the middle of the head",
                 lambda: self.peer([send(b"HTTP/1.1 200 OK\r\nContent-Le"), hold(60)]).url,
                 "Get {url}: " + cause),
                ("in the middle of the body",
                 lambda: self.peer([send(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
                                    hold(60)]).url, cause),
        ):
            with self.subTest(name):
                url = endpoint()
                self.assert_get_fails(url, get_line.format(url=url + "bucket/k"), env=env)
                started = time.monotonic()
                self.assert_one_line(self.delete(url, env=env), cause)
                # The limit ends the exchange, not a timeout of the test's own.
                self.assertLess(time.monotonic() - started, IDLE_SECONDS + 8)


class TlsFaults(FaultTestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = servers.Certificates()

    @classmethod
    def tearDownClass(cls):
        cls.certificates.cleanup()

    def tls_peer(self, cert, key):
        return self.peer([send(response(200, body=b"must not be stored"))], tls_cert=cert,
                         tls_key=key)

    def test_certificates_that_are_not_trusted_and_plain_http(self):
        ca = {"SSL_CERT_FILE": self.certificates.ca}
        others = servers.Certificates(names=("zelt-elsewhere.test",), addresses=())
        self.addCleanup(others.cleanup)
        expired = expired_certificate(self.certificates, self.dir + "-expired")
        self.addCleanup(shutil.rmtree, self.dir + "-expired", True)
        plain = servers.LocalStore({ACCESS_KEY: SECRET_KEY})
        self.addCleanup(plain.stop)
        test_ca = (self.certificates.cert, self.certificates.key)
        untrusted = "tls: certificate not trusted: unable to get local issuer certificate"
        empty = os.path.join(self.dir + "-empty", "empty.pem")
        os.makedirs(os.path.dirname(empty))
        self.addCleanup(shutil.rmtree, os.path.dirname(empty), True)
        open(empty, "wb").close()
        # name, the peer's certificate and key (None: a plain HTTP server), the
        # environment, the cause
        cases = [
            ("the system store does not know the test CA", test_ca, {}, untrusted),
            ("SSL_CERT_FILE names another CA", test_ca,
             {"SSL_CERT_FILE": self.certificates.other_ca}, untrusted),
            ("SSL_CERT_FILE holds no certificate", test_ca, {"SSL_CERT_FILE": empty},
             "tls: the trusted certificates cannot be loaded"),
            ("a certificate for another host", (others.cert, others.key),
             {"SSL_CERT_FILE": others.ca}, "tls: certificate is not valid for 127.0.0.1"),
            ("an expired certificate", expired, ca,
             "tls: certificate not trusted: certificate has expired"),
            ("plain HTTP on the TLS port", None, ca,
             "http: server gave HTTP response to HTTPS client"),
        ]
        for name, served, env, cause in cases:
            with self.subTest(name):
                if served:
                    peer = self.tls_peer(*served)
                    url = peer.url
                else:
                    url = plain.url.replace("http://", "https://")
                self.assert_get_fails(url, "Get %sbucket/k: %s" % (url, cause), env=env)
                self.assert_one_line(self.delete(url, env=env), cause)
                if served:
                    self.assertEqual(peer.heads, [])


def expired_certificate(certificates, directory):
    """A certificate for 127.0.0.1 and localhost, signed by the test CA, valid for
    one day in 2020; returns (certificate, key)."""
    openssl = require_tool("openssl")
    os.makedirs(directory)

    def run(*args):
        subprocess.run([openssl, *args], check=True, cwd=directory, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=60)

    with open(os.path.join(directory, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = past\n[past]\ndatabase = index.txt\nnew_certs_dir = .\n"
                "serial = serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                "[any]\ncommonName = supplied\n")
    with open(os.path.join(directory, "index.txt"), "w"):
        pass
    with open(os.path.join(directory, "serial"), "w") as f:
        f.write("01\n")
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
        "-out", "server.csr")
    run("ca", "-batch", "-config", "ca.cnf", "-cert", certificates.ca, "-keyfile",
        certificates.ca_key, "-in", "server.csr", "-out", "server.pem", "-notext",
        "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", "-extfile", "server.ext")
    return os.path.join(directory, "server.pem"), os.path.join(directory, "server.key")


class ProxyFaults(FaultTestCase):
    def test_proxy_refuses_the_connection(self):
        port = harness.refusing_port(self)
        endpoint = "https://zelt-store.test/"
        self.assert_get_fails(endpoint, "Get %sbucket/k: connect to proxy 127.0.0.1:%d: "
                              "connection refused" % (endpoint, port),
                              env={"HTTPS_PROXY": "http://127.0.0.1:%d/" % port})

    def test_proxy_answers_connect_with_407(self):
        proxy = self.peer([send(response(407, [("Proxy-Authenticate", 'Basic realm="p"')],
                                       b"authentication required"))])
        endpoint = "https://zelt-store.test:8443/"
        self.assert_get_fails(endpoint, "Get %sbucket/k: proxy refused the tunnel to "
                              "zelt-store.test:8443 with status 407" % endpoint,
                              env={"HTTPS_PROXY": proxy.url})


class CredentialsFaults(FaultTestCase):
    """A credentials file that cannot be used: its line comes first, then the
    command's own line (no endpoint, so nothing is sent), status 1. Files that
    cannot be read at all are a table in test_credentials."""

    def credentials_path(self):
        return os.path.join(self.home.path, ".zelt", "credentials")

    def assert_two_lines(self, first_line_pattern):
        peer = self.peer([send(response(200, body=b"must not be asked"))])
        result = self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"])
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.decode(errors="replace").split("\n")
        self.assertEqual(len(lines), 3, result.stdout[:500])
        self.assertRegex(lines[0], first_line_pattern)
        self.assertEqual(lines[1:], ['unsupported protocol scheme ""', ""])
        self.assertEqual(peer.heads, [])

    def test_binary_garbage(self):
        generator = random.Random(8)
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                self.home.write_credentials(generator.randbytes(4096))
                self.assert_two_lines(r"^Near line \d+ \(last key parsed '.*'\): .+$")

    def test_huge_file_is_refused_after_one_mebibyte(self):
        # A valid file, padded with comments far beyond what credentials need.
        pad = ("# " + "x" * 1021 + "\n").encode()
        with open(os.path.join(self.home.path, "big"), "wb") as f:
            f.write(servers.credentials_text(ACCESS_KEY, SECRET_KEY, "http://127.0.0.1:1/").encode())
            for _ in range(100 * 1024):
                f.write(pad)
        os.makedirs(os.path.dirname(self.credentials_path()), exist_ok=True)
        os.rename(os.path.join(self.home.path, "big"), self.credentials_path())
        self.assertGreaterEqual(os.path.getsize(self.credentials_path()), 100 * 1024 * 1024)
        self.assert_two_lines("^read %s: file larger than 1 MiB$" % self.credentials_path())

    def test_secret_with_every_escape_signs_with_the_decoded_text(self):
        secret = "q\b\t\n\f\r\"\\\u00e9\u20ac\U0001F600/+= '"
        written = ('"q\\b\\t\\n\\f\\r\\"\\\\\\u00e9\\u20AC\\U0001f600/+= \'"')
        store = servers.LocalStore({ACCESS_KEY: secret}, buckets=("bucket",))
        self.addCleanup(store.stop)
        store.store.put_object("bucket", "k", b"x")
        self.home.write_credentials("zelt_access_key_id = '%s'\nzelt_secret_access_key = %s\n"
                                    "endpoint = '%s'\n" % (ACCESS_KEY, written, store.url))
        result = self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"\n", b""))
        self.assertIsNone(store.store.object_bytes("bucket", "k"))


if __name__ == "__main__":
    unittest.main()
