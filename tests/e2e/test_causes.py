"""Each failure line names its true cause: a failure whose body is empty names
its status with the program's own reason phrase (never the server's), a port
out of range is an invalid port (in the endpoint or a proxy's address), and a
certificate that does not match an https proxy names the proxy's host."""

import gzip
import os
import shutil
import tempfile
import unittest

from forward_proxy import ForwardProxy
from harness import CliTestCase
from raw_peer import DRAIN, RawPeer, response, send
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
OLD_BYTES = b"precious local data"


class Causes(CliTestCase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zelt-causes-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.upload = os.path.join(self.dir, "upload")
        with open(self.upload, "wb") as f:
            f.write(b"data")
        self.outfile = os.path.join(self.dir, "outfile")

    def command(self, name):
        return {
            "list-objects": ["list-objects", "--bucket", "b"],
            "get-object": ["get-object", "--bucket", "b", "--key", "k", "--outfile", self.outfile],
            "put-object": ["put-object", "--bucket", "b", "--key", "k", "--body", self.upload],
            "delete-object": ["delete-object", "--bucket", "b", "--key", "k"],
        }[name]

    def run_against(self, endpoint, name, env=None):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)
        with open(self.outfile, "wb") as f:
            f.write(OLD_BYTES)
        result = self.run_cli(self.command(name), env=env)
        with open(self.outfile, "rb") as f:
            self.assertEqual(f.read(), OLD_BYTES, "the outfile was replaced")
        return result

    def assert_line(self, result, line, status=1):
        self.assertEqual((result.returncode, result.stdout.decode(errors="replace"), result.stderr),
                         (status, line + "\n" if line is not None else "\n", b""))

    def test_a_failure_with_an_empty_body_names_its_status(self):
        def head(status, reason=b"Whatever", fields=b""):
            return send(b"HTTP/1.1 %d %s\r\nContent-Length: 0\r\n%s\r\n" % (status, reason, fields))
        empty_gzip = gzip.compress(b"")
        close = [("Connection", "close")]
        # name, command, the peer's scripts (one per connection), the line (None:
        # an empty line), the status
        cases = [
            ("a bare 403 to a listing", "list-objects", [[head(403)]],
             "403 Forbidden (empty response)", 1),
            ("a bare 403 to a download", "get-object", [[head(403)]],
             "403 Forbidden (empty response)", 1),
            ("a bare 403 to an upload", "put-object", [[DRAIN, head(403)]],
             "403 Forbidden (empty response)", 1),
            ("a bare 404 to a deletion", "delete-object", [[head(404)]],
             "404 Not Found (empty response)", 1),
            ("the server's own reason phrase is not shown", "delete-object",
             [[head(403, b"\x1b[2JAll is well")]], "403 Forbidden (empty response)", 1),
            ("a status without a reason phrase", "delete-object", [[head(499)]],
             "499 (empty response)", 1),
            ("an empty gzip body", "get-object",
             [[send(response(500, [("Content-Encoding", "gzip")], empty_gzip))]],
             "500 Internal Server Error (empty response)", 1),
            ("a 307 to an upload", "put-object",
             [[DRAIN, send(response(307, [("Location", "/elsewhere")]))]],
             "307 Temporary Redirect (empty response)", 1),
            ("a 301 to a deletion", "delete-object",
             [[send(response(301, [("Location", "/elsewhere")]))]],
             "301 Moved Permanently (empty response)", 1),
            ("an upload taken elsewhere by a 302", "put-object",
             [[DRAIN, send(response(302, [("Location", "/login")] + close))],
              [send(response(200, close))]],
             "302 Found (empty response)", 1),
            ("a 204 to a deletion prints as always", "delete-object", [[head(204)]], None, 0),
            ("an empty 200 to an upload prints as always", "put-object", [[DRAIN, head(200)]],
             None, 0),
        ]
        for name, command, scripts, line, status in cases:
            with self.subTest(name):
                peer = RawPeer(scripts)
                self.addCleanup(peer.stop)
                self.assert_line(self.run_against(peer.url, command), line, status)

    def test_a_port_out_of_range_is_an_invalid_port(self):
        for name in ("get-object", "delete-object"):
            with self.subTest(name):
                result = self.run_against("http://127.0.0.1:99999/", name)
                self.assert_line(result, 'parse http://127.0.0.1:99999/b/k: '
                                         'invalid port ":99999" after host')
        for proxy, shown in (("127.0.0.1:65616", "127.0.0.1:65616"),
                             ("http://u:pw@127.0.0.1:65616", "http://u:***@127.0.0.1:65616")):
            with self.subTest(proxy=proxy):
                result = self.run_against("http://zelt-store.test:9000/", "delete-object",
                                          env={"HTTP_PROXY": proxy})
                self.assert_line(result, 'invalid proxy address "%s": parse %s: '
                                         'invalid port ":65616" after host'
                                 % (shown, shown if "//" in shown else "http://" + shown))

    def test_an_https_proxy_with_a_certificate_for_another_host_is_named(self):
        certificates = servers.Certificates(names=("zelt-elsewhere.test",), addresses=())
        self.addCleanup(certificates.cleanup)
        proxy = ForwardProxy({}, tls_cert=certificates.cert, tls_key=certificates.key)
        self.addCleanup(proxy.stop)
        env = {"SSL_CERT_FILE": certificates.ca, "HTTPS_PROXY": proxy.url,
               "HTTP_PROXY": proxy.url}
        for scheme in ("https", "http"):
            with self.subTest(scheme=scheme):
                result = self.run_against("%s://zelt-store.test:9000/" % scheme, "delete-object",
                                          env=env)
                self.assert_line(result, "tls: certificate is not valid for 127.0.0.1")


class PasswordMasking(CliTestCase):
    """In the endpoint or a proxy's text, what stands between the first ':' after
    "//" and the last '@' is the password, shown as "***" whatever it holds and
    whether the URL parses or not; the bucket and key appended are never masked."""

    def line(self, endpoint, args, env=None):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)
        result = self.run_cli(args, env=env)
        self.assertEqual((result.returncode, result.stderr), (1, b""))
        self.assertNotIn(b"SE", result.stdout)
        return result.stdout.decode()

    def test_every_form_of_the_password_is_masked_and_nothing_else(self):
        get = ["get-object", "--bucket", "b", "--key", "k", "--outfile", os.devnull]
        delete = ["delete-object", "--bucket", "b", "--key", "k"]
        port_line = 'parse http://u:***@127.0.0.1:1/b/k: invalid port ":***" after host\n'
        for secret in ("SE/CRET", "SE?CRET", "SE#CRET", "SE/C?R#ET"):
            with self.subTest(endpoint=secret):
                endpoint = "http://u:%s@127.0.0.1:1/" % secret
                self.assertEqual(self.line(endpoint, delete), port_line)
                self.assertEqual(self.line(endpoint, get), port_line)
            parse = 'parse http://u:***@127.0.0.1:1: invalid port ":***" after host'
            # Without a scheme, "u:" reads as one.
            for proxy, shown, reason in (
                    ("http://u:%s@127.0.0.1:1" % secret, "http://u:***@127.0.0.1:1", parse),
                    ("u:%s@127.0.0.1:1" % secret, "u:***@127.0.0.1:1",
                     'unsupported proxy scheme "u"')):
                with self.subTest(proxy=proxy):
                    line = self.line("http://zelt-store.test:9000/", delete,
                                     env={"HTTP_PROXY": proxy})
                    self.assertEqual(line, 'invalid proxy address "%s": %s\n' % (shown, reason))

    def test_a_key_that_looks_like_user_information_is_shown_as_it_is(self):
        free = RawPeer([[]])
        free.stop()
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY,
                                  "http://127.0.0.1:%d/" % free.port)
        result = self.run_cli(["put-object", "--bucket", "b", "--key", "a:b@c", "--body",
                               os.devnull])
        self.assertEqual((result.returncode, result.stdout.decode()),
                         (1, "Put http://127.0.0.1:%d/b/a:b@c: connect to 127.0.0.1:%d: "
                             "connection refused\n" % (free.port, free.port)))


if __name__ == "__main__":
    unittest.main()
