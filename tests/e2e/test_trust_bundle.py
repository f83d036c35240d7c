"""The trust store as a large bundle file: the system bundle plus the test CA,
directly and through an https proxy whose certificate is checked
against the same bundle; and bundles that the program hands to OpenSSL whole
(a TRUSTED CERTIFICATE block, damaged base64), with OpenSSL's verdicts."""

import os
import subprocess
import tempfile
import unittest

from forward_proxy import ForwardProxy
from harness import CliTestCase, require_tool
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
MADE_UP_HOST = "zelt-store.test"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class TrustBundle(CliTestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(SYSTEM_BUNDLE):
            raise RuntimeError(f"this test needs the system bundle {SYSTEM_BUNDLE}")
        cls.certificates = servers.Certificates(names=("localhost", MADE_UP_HOST),
                                                addresses=("127.0.0.1",))
        cls.dir = tempfile.TemporaryDirectory(prefix="zelt-bundles-")
        with open(SYSTEM_BUNDLE, "rb") as f:
            cls.system = f.read()
        with open(cls.certificates.ca, "rb") as f:
            cls.ca = f.read()
        cls.bundle = cls.write("bundle.pem", cls.system + cls.ca)
        cls.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",),
                                       tls_cert=cls.certificates.cert,
                                       tls_key=cls.certificates.key)

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()
        cls.dir.cleanup()
        cls.certificates.cleanup()

    @classmethod
    def write(cls, name, content):
        path = os.path.join(cls.dir.name, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def delete(self, endpoint, env):
        self.store.store.put_object("bucket", "k", b"x")
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)
        return self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"], env=env)

    def assert_succeeds(self, result, stdout=b"\n"):
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_https_with_the_system_bundle_and_the_test_ca(self):
        for position, content in (("end", self.system + self.ca), ("start", self.ca + self.system)):
            with self.subTest(position=position):
                bundle = self.write("at-%s.pem" % position, content)
                self.assert_succeeds(self.delete(self.store.url, {"SSL_CERT_FILE": bundle}))
                self.assertIsNone(self.store.store.object_bytes("bucket", "k"))
        # Without the test CA the same bundle trusts none of its certificates.
        result = self.delete(self.store.url, {"SSL_CERT_FILE": SYSTEM_BUNDLE})
        self.assertEqual(result.stdout, b"tls: certificate not trusted: "
                                        b"unable to get local issuer certificate\n")
        self.assertEqual(result.returncode, 1)

    def test_an_https_proxy_is_verified_against_the_bundle(self):
        proxy = ForwardProxy({MADE_UP_HOST: "127.0.0.1"}, tls_cert=self.certificates.cert,
                             tls_key=self.certificates.key)
        self.addCleanup(proxy.stop)
        endpoint = "https://%s:%d/" % (MADE_UP_HOST, self.store.port)
        before = len(self.store.records)
        self.assert_succeeds(self.delete(endpoint, {"HTTPS_PROXY": proxy.url,
                                                    "SSL_CERT_FILE": self.bundle}))
        (head,) = proxy.heads
        self.assertTrue(head.startswith(b"CONNECT %s:%d HTTP/1.1\r\n"
                                        % (MADE_UP_HOST.encode(), self.store.port)), head)
        self.assertEqual(len(self.store.records), before + 1)

        # The proxy's own certificate must be trusted too.
        result = self.delete(endpoint, {"HTTPS_PROXY": proxy.url, "SSL_CERT_FILE": SYSTEM_BUNDLE})
        self.assertRegex(result.stdout.decode(), r"^tls: certificate not trusted: .+\n$")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(proxy.heads), 1)

    def test_bundles_that_openssl_loads_whole(self):
        # A TRUSTED CERTIFICATE block carries trust settings; with none that
        # exclude servers, its CA is trusted like a plain certificate.
        trusted = subprocess.run(
            [require_tool("openssl"), "x509", "-in", self.certificates.ca, "-trustout",
             "-addtrust", "serverAuth"], check=True, stdout=subprocess.PIPE).stdout
        self.assertIn(b"-----BEGIN TRUSTED CERTIFICATE-----", trusted)
        bundle = self.write("trusted.pem", self.system + trusted)
        self.assert_succeeds(self.delete(self.store.url, {"SSL_CERT_FILE": bundle}))

        rejecting = subprocess.run(
            [require_tool("openssl"), "x509", "-in", self.certificates.ca, "-trustout",
             "-addreject", "serverAuth"], check=True, stdout=subprocess.PIPE).stdout
        bundle = self.write("rejecting.pem", self.system + rejecting)
        result = self.delete(self.store.url, {"SSL_CERT_FILE": bundle})
        self.assertEqual(result.stdout, b"tls: certificate not trusted: certificate rejected\n")
        self.assertEqual(result.returncode, 1)

        # One damaged block and OpenSSL loads nothing from the file.
        lines = self.ca.split(b"\n")
        lines[2] = b"*" + lines[2][1:]
        bundle = self.write("damaged.pem", self.system + b"\n".join(lines))
        result = self.delete(self.store.url, {"SSL_CERT_FILE": bundle})
        self.assertEqual(result.stdout, b"tls: the trusted certificates cannot be loaded\n")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
