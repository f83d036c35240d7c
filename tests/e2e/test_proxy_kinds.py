"""The proxy kinds beyond a plain HTTP proxy, on the wire: SOCKS5 (the client
resolves the host and sends an address), socks5h (the proxy gets the name), and
an https proxy that holds a certificate from a CA of its own. Each carries an
upload and a download whole, the store checking signature and Content-MD5."""

import os
import random
import tempfile
import shutil
import unittest

from forward_proxy import ForwardProxy
from harness import CliTestCase
from socks_proxy import IPV4, IPV6, NAME, SocksProxy
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
MADE_UP_HOST = "zelt-store.test"
# Documentation addresses (RFC 5737, RFC 3849): nothing responds there but the
# proxies' tables, which send them to loopback.
IPV4_ADDRESS = "192.0.2.10"
IPV6_ADDRESS = "2001:db8::10"
DATA = random.Random(12).randbytes(300 * 1024)


class ProxyKindsTestCase(CliTestCase):
    @classmethod
    def setUpClass(cls):
        cls.store_certificates = servers.Certificates(names=(MADE_UP_HOST,), addresses=())
        cls.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",))
        cls.tls_store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",),
                                           tls_cert=cls.store_certificates.cert,
                                           tls_key=cls.store_certificates.key)

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()
        cls.tls_store.stop()
        cls.store_certificates.cleanup()

    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zelt-proxy-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.source = os.path.join(self.dir, "source")
        with open(self.source, "wb") as f:
            f.write(DATA)

    def endpoint(self, scheme, host):
        store = self.tls_store if scheme == "https" else self.store
        authority = "[%s]" % host if ":" in host else host
        return "%s://%s:%d/" % (scheme, authority, store.port)

    def round_trip(self, endpoint, env):
        """put-object, then get-object of the same key; both must succeed and the
        object come back whole."""
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)
        key = "via proxy %d" % random.randrange(1 << 30)
        put = self.run_cli(["put-object", "--bucket", "bucket", "--key", key,
                            "--body", self.source], env=env)
        self.assertEqual((put.returncode, put.stdout, put.stderr), (0, b"\n", b""))
        outfile = os.path.join(self.dir, "copy")
        got = self.run_cli(["get-object", "--bucket", "bucket", "--key", key,
                            "--outfile", outfile], env=env)
        self.assertEqual((got.returncode, got.stdout, got.stderr), (0, b"", b""))
        with open(outfile, "rb") as f:
            self.assertTrue(f.read() == DATA, "the object came back changed")


class Socks5(ProxyKindsTestCase):
    def proxy(self, **auth):
        proxy = SocksProxy({MADE_UP_HOST: "127.0.0.1", IPV4_ADDRESS: "127.0.0.1",
                            IPV6_ADDRESS: "127.0.0.1"}, **auth)
        self.addCleanup(proxy.stop)
        return proxy

    def test_requests_travel_through_the_socks_proxy(self):
        plain = self.proxy()
        with_user = self.proxy(user="pu", password="p:w@9")
        proxies = {"plain": "socks5%s://127.0.0.1:" + str(plain.port),
                   "user": "socks5%s://pu:p%%3Aw%%409@127.0.0.1:" + str(with_user.port)}
        # proxy, its scheme's suffix, variable, endpoint scheme and host, what the
        # proxy is asked for (address type, host).
        cases = [
            ("plain", "", "HTTP_PROXY", "http", IPV4_ADDRESS, IPV4, IPV4_ADDRESS),
            ("plain", "", "HTTP_PROXY", "http", IPV6_ADDRESS, IPV6, IPV6_ADDRESS),
            ("plain", "h", "HTTP_PROXY", "http", MADE_UP_HOST, NAME, MADE_UP_HOST),
            ("plain", "h", "HTTPS_PROXY", "https", MADE_UP_HOST, NAME, MADE_UP_HOST),
            ("user", "h", "https_proxy", "https", MADE_UP_HOST, NAME, MADE_UP_HOST),
            ("user", "", "http_proxy", "http", IPV4_ADDRESS, IPV4, IPV4_ADDRESS),
        ]
        for which, suffix, variable, scheme, host, address_type, asked in cases:
            with self.subTest(proxy=which, scheme="socks5" + suffix, endpoint=scheme, host=host):
                server = plain if which == "plain" else with_user
                server.requests.clear()
                env = {variable: proxies[which] % suffix,
                       "SSL_CERT_FILE": self.store_certificates.ca}
                self.round_trip(self.endpoint(scheme, host), env)
                store = self.tls_store if scheme == "https" else self.store
                self.assertEqual(
                    [(r.address_type, r.host, r.port) for r in server.requests],
                    [(address_type, asked, store.port)] * 2)
                if which == "user":
                    self.assertEqual({(r.user, r.password) for r in server.requests},
                                     {("pu", "p:w@9")})

    def test_a_socks_proxy_that_refuses(self):
        plain = self.proxy()
        with_user = self.proxy(user="pu", password="right")
        known = self.endpoint("http", MADE_UP_HOST)
        refused = b"proxy handshake error\n"
        cases = [
            # The proxy knows no such host.
            ("socks5h://127.0.0.1:%d" % plain.port, "http://unknown.test/", refused),
            # Wrong credentials, and none at all.
            ("socks5h://pu:wrong@127.0.0.1:%d" % with_user.port, known, refused),
            ("socks5h://127.0.0.1:%d" % with_user.port, known, refused),
            # Nothing listens there.
            ("socks5h://127.0.0.1:1", known, b"connect to proxy 127.0.0.1:1: connection refused\n"),
        ]
        for proxy, endpoint, line in cases:
            with self.subTest(proxy=proxy, endpoint=endpoint):
                servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)
                result = self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"],
                                      env={"HTTP_PROXY": proxy})
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, line, b""))


class HttpsProxy(ProxyKindsTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The proxy's certificate comes from a CA of its own, not the store's.
        cls.proxy_certificates = servers.Certificates(names=("localhost",),
                                                      addresses=("127.0.0.1",),
                                                      authority="Zelt Proxy CA")
        cls.both_cas = os.path.join(tempfile.mkdtemp(prefix="zelt-cas-"), "both.pem")
        with open(cls.both_cas, "wb") as bundle:
            for ca in (cls.store_certificates.ca, cls.proxy_certificates.ca):
                with open(ca, "rb") as f:
                    bundle.write(f.read())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(os.path.dirname(cls.both_cas), True)
        cls.proxy_certificates.cleanup()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.proxy = ForwardProxy({MADE_UP_HOST: "127.0.0.1"},
                                  tls_cert=self.proxy_certificates.cert,
                                  tls_key=self.proxy_certificates.key)
        self.addCleanup(self.proxy.stop)

    def test_requests_travel_through_the_https_proxy(self):
        # endpoint scheme, variable, how the proxy is asked
        cases = [
            ("http", "HTTP_PROXY", b"PUT http://%s:%d/bucket/"),
            ("https", "HTTPS_PROXY", b"CONNECT %s:%d HTTP/1.1\r\n"),
        ]
        for scheme, variable, first in cases:
            with self.subTest(endpoint=scheme):
                self.proxy.heads.clear()
                store = self.tls_store if scheme == "https" else self.store
                self.round_trip(self.endpoint(scheme, MADE_UP_HOST),
                                {variable: self.proxy.url, "SSL_CERT_FILE": self.both_cas})
                self.assertEqual(len(self.proxy.heads), 2)
                self.assertTrue(self.proxy.heads[0].startswith(
                    first % (MADE_UP_HOST.encode(), store.port)), self.proxy.heads[0])

    def test_a_proxy_certificate_from_an_unknown_ca_fails(self):
        for scheme, variable in (("http", "HTTP_PROXY"), ("https", "HTTPS_PROXY")):
            with self.subTest(endpoint=scheme):
                self.proxy.heads.clear()
                servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY,
                                          self.endpoint(scheme, MADE_UP_HOST))
                result = self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"],
                                      env={variable: self.proxy.url,
                                           "SSL_CERT_FILE": self.store_certificates.ca})
                self.assertEqual((result.returncode, result.stderr), (1, b""))
                self.assertRegex(result.stdout.decode(),
                                 r"^tls: certificate not trusted: [^\n]+\n$")
                self.assertEqual(self.proxy.heads, [])


if __name__ == "__main__":
    unittest.main()
