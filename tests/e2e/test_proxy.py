"""Proxies from the environment: a made-up host name that only the tests' own
proxy can resolve is reached through it, plain HTTP in absolute form and HTTPS
through a tunnel; NO_PROXY and loopback addresses go direct."""

import base64
import unittest

from forward_proxy import ForwardProxy
from harness import CliTestCase
from own_network import own_network
import own_network as network
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
MADE_UP_HOST = "zelt-store.test"


class Proxy(CliTestCase):
    def setUp(self):
        super().setUp()
        self.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",))
        self.addCleanup(self.store.stop)
        self.proxy = ForwardProxy({MADE_UP_HOST: "127.0.0.1"})
        self.addCleanup(self.proxy.stop)

    def delete(self, endpoint, env):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)
        return self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"], env=env)

    def test_http_goes_through_the_proxy_in_absolute_form(self):
        endpoint = "http://%s:%d/" % (MADE_UP_HOST, self.store.port)
        for variable in ("HTTP_PROXY", "http_proxy"):
            with self.subTest(variable=variable):
                self.proxy.heads.clear()
                result = self.delete(endpoint, {variable: self.proxy.url})
                self.assertEqual(result.stdout, b"\n")
                self.assertEqual(result.returncode, 0)
                (head,) = self.proxy.heads
                self.assertTrue(head.startswith(
                    b"DELETE http://%s:%d/bucket/k HTTP/1.1\r\nHost: %s:%d\r\n"
                    % (MADE_UP_HOST.encode(), self.store.port, MADE_UP_HOST.encode(),
                       self.store.port)), head)
                self.assertNotIn(b"Proxy-Connection", head)
                self.assertEqual(head.count(b"\r\nUser-Agent:"), 1)
        # The signature still holds for the store, which saw the request in origin form.
        self.assertTrue(self.store.records[-1].raw.startswith(b"DELETE /bucket/k HTTP/1.1\r\n"))

    def test_a_proxy_without_scheme_is_an_http_proxy(self):
        endpoint = "http://%s:%d/" % (MADE_UP_HOST, self.store.port)
        result = self.delete(endpoint, {"HTTP_PROXY": "127.0.0.1:%d" % self.proxy.port})
        self.assertEqual(result.stdout, b"\n")
        self.assertEqual(result.returncode, 0)

    def test_https_goes_through_a_tunnel(self):
        certificates = servers.Certificates(names=(MADE_UP_HOST,), addresses=())
        self.addCleanup(certificates.cleanup)
        tls_store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",),
                                       tls_cert=certificates.cert, tls_key=certificates.key)
        self.addCleanup(tls_store.stop)
        endpoint = "https://%s:%d/" % (MADE_UP_HOST, tls_store.port)
        authority = b"%s:%d" % (MADE_UP_HOST.encode(), tls_store.port)
        # HTTPS_PROXY wins over HTTP_PROXY, which names a proxy that is not there.
        # CONNECT carries exactly Host, User-Agent and, with user information in the
        # proxy's URL, Proxy-Authorization; the signed headers travel inside only.
        for proxy, credentials in ((self.proxy.url, b""),
                                   ("http://pu:p%%40ss@127.0.0.1:%d" % self.proxy.port,
                                    b"Proxy-Authorization: Basic %s\r\n"
                                    % base64.b64encode(b"pu:p@ss"))):
            with self.subTest(proxy=proxy):
                self.proxy.heads.clear()
                result = self.delete(endpoint, {"HTTPS_PROXY": proxy,
                                                "HTTP_PROXY": "http://127.0.0.1:1",
                                                "SSL_CERT_FILE": certificates.ca})
                self.assertEqual(result.stdout, b"\n")
                self.assertEqual(result.returncode, 0)
                (head,) = self.proxy.heads
                self.assertEqual(head, b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n%s"
                                 b"User-Agent: zelt-cli/0.0.0\r\n\r\n"
                                 % (authority, authority, credentials))
        self.assertEqual(len(tls_store.records), 2)

    # Going direct, the program looks the made-up name up itself, and nobody knows it.
    @own_network()
    def test_no_proxy_and_loopback_go_direct(self):
        endpoint = "http://%s:%d/" % (MADE_UP_HOST, self.store.port)
        for no_proxy in ("zelt-store.test", ".zelt-store.test", "other.example, *.test", "*"):
            with self.subTest(no_proxy=no_proxy):
                result = self.delete(endpoint, {"HTTP_PROXY": self.proxy.url,
                                                "NO_PROXY": no_proxy})
                self.assertEqual(result.stdout, b"lookup zelt-store.test: no such host\n")
                self.assertEqual(result.returncode, 1)
        self.assertEqual(self.proxy.heads, [])
        self.assertNotEqual(network.responder.asked(MADE_UP_HOST), [])

        # NO_PROXY comes before no_proxy.
        result = self.delete(endpoint, {"HTTP_PROXY": self.proxy.url,
                                        "NO_PROXY": "other.example", "no_proxy": MADE_UP_HOST})
        self.assertEqual(result.returncode, 0, result.stdout)

    # Loopback is never proxied, in any spelling. The network layer answers the
    # names under localhost itself; with a final dot it asks the resolver, and
    # this one knows them.
    @own_network({"localhost": "127.0.0.1", "store.localhost": "127.0.0.1"})
    def test_loopback_in_every_spelling_goes_direct(self):
        v6_store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",), host="::1")
        self.addCleanup(v6_store.stop)
        rows = [(host, self.store.port) for host in (
            "127.0.0.1", "127.1", "0x7f.1", "0177.0.0.1", "2130706433", "[::ffff:127.0.0.1]",
            "localhost", "LocalHost", "localhost.", "store.localhost", "Store.LOCALHOST.")]
        rows.append(("[::1]", v6_store.port))
        for host, port in rows:
            with self.subTest(host=host):
                result = self.delete("http://%s:%d/" % (host, port),
                                     {"HTTP_PROXY": self.proxy.url})
                self.assertEqual(result.stdout, b"\n")
                self.assertEqual(result.returncode, 0)
        self.assertEqual(self.proxy.heads, [])
        self.assertEqual(len(self.store.records) + len(v6_store.records), len(rows))
        self.assertLessEqual({name for name, _ in network.responder.questions},
                             {"localhost", "store.localhost"})

    # Under CGI a client's "Proxy:" header arrives as HTTP_PROXY: never used, for
    # http nor as the fallback for https, while http_proxy still is.
    @own_network()
    def test_a_cgi_program_never_takes_the_upper_case_http_proxy(self):
        certificates = servers.Certificates(names=(MADE_UP_HOST,), addresses=())
        self.addCleanup(certificates.cleanup)
        tls_store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",),
                                       tls_cert=certificates.cert, tls_key=certificates.key)
        self.addCleanup(tls_store.stop)
        refusal = (b"HTTP_PROXY is not used where REQUEST_METHOD is set: under CGI a client's "
                   b"Proxy header sets it\n")
        endpoints = ((self.store, "http://%s:%d/" % (MADE_UP_HOST, self.store.port)),
                     (tls_store, "https://%s:%d/" % (MADE_UP_HOST, tls_store.port)))
        rows = (({"HTTP_PROXY": self.proxy.url}, False),
                ({"http_proxy": self.proxy.url}, True),
                ({"HTTP_PROXY": "http://127.0.0.1:1", "http_proxy": self.proxy.url}, True))
        for store, endpoint in endpoints:
            for variables, through in rows:
                with self.subTest(endpoint=endpoint, variables=sorted(variables)):
                    self.proxy.heads.clear()
                    sent = len(store.records)
                    result = self.delete(endpoint, {"REQUEST_METHOD": "GET",
                                                    "SSL_CERT_FILE": certificates.ca, **variables})
                    self.assertEqual(result.stdout, b"\n" if through else refusal)
                    self.assertEqual(result.returncode, 0 if through else 1)
                    self.assertEqual(len(self.proxy.heads), 1 if through else 0)
                    self.assertEqual(len(store.records), sent + (1 if through else 0))
        self.assertEqual(network.responder.questions, [])

    def test_a_proxy_value_that_does_not_parse_fails(self):
        endpoint = "http://%s:%d/" % (MADE_UP_HOST, self.store.port)
        result = self.delete(endpoint, {"HTTP_PROXY": "%zz"})
        self.assertEqual(result.stdout,
                         b'invalid proxy address "%zz": parse http://%zz: invalid URL escape "%zz"\n')
        self.assertEqual(result.returncode, 1)

    def test_a_proxy_that_refuses_names_the_proxy(self):
        endpoint = "http://%s:%d/" % (MADE_UP_HOST, self.store.port)
        result = self.delete(endpoint, {"HTTP_PROXY": "http://127.0.0.1:1"})
        self.assertEqual(result.stdout, b"connect to proxy 127.0.0.1:1: connection refused\n")
        self.assertEqual(result.returncode, 1)
        # A tunnel the proxy will not open (it knows no such host).
        result = self.delete("https://unknown.test/", {"HTTPS_PROXY": self.proxy.url})
        self.assertEqual(result.stdout,
                         b"proxy refused the tunnel to unknown.test:443 with status 502\n")
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
