"""TLS: the server certificate is verified against the trust store, which
SSL_CERT_FILE or SSL_CERT_DIR may name; an untrusted certificate or one for
another host fails the exchange, and no setting switches verification off."""

import os
import shutil
import tempfile
import unittest

from harness import CliTestCase
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"


class Tls(CliTestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = servers.Certificates(names=("localhost",), addresses=("127.0.0.1",))
        cls.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",),
                                       tls_cert=cls.certificates.cert,
                                       tls_key=cls.certificates.key)

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()
        cls.certificates.cleanup()

    def delete(self, endpoint, env):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)
        return self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"], env=env)

    def test_a_certificate_from_the_named_ca_is_trusted(self):
        self.store.store.put_object("bucket", "k", b"x")
        result = self.delete(self.store.url, {"SSL_CERT_FILE": self.certificates.ca})
        self.assertEqual(result.stdout, b"\n")
        self.assertEqual(result.returncode, 0)
        self.assertIsNone(self.store.store.object_bytes("bucket", "k"))
        # HTTP/2 is offered first, then HTTP/1.1, which this server chose.
        hello = self.store.records[-1].client_hello
        self.assertIn(b"\x02h2\x08http/1.1", hello)

    def test_a_directory_of_certificates_serves_when_no_file_can_be_read(self):
        directory = tempfile.mkdtemp(prefix="zelt-certs-")
        self.addCleanup(shutil.rmtree, directory)
        shutil.copy(self.certificates.ca, os.path.join(directory, "any-name.pem"))
        result = self.delete(self.store.url, {"SSL_CERT_FILE": os.path.join(directory, "none"),
                                              "SSL_CERT_DIR": "/nonexistent:" + directory})
        self.assertEqual(result.stdout, b"\n")
        self.assertEqual(result.returncode, 0)

    def test_untrusted_certificates_fail(self):
        endpoint = self.store.url
        for env in ({"SSL_CERT_FILE": self.certificates.other_ca},
                    {},  # the system store does not know the test CA
                    {"SSL_CERT_FILE": "/nonexistent", "SSL_CERT_DIR": "/nonexistent"}):
            with self.subTest(env=env):
                result = self.delete(endpoint, env)
                self.assertRegex(result.stdout.decode(), r"^tls: certificate not trusted: .+\n$")
                self.assertEqual(result.returncode, 1)

    def test_a_certificate_for_another_host_fails(self):
        others = servers.Certificates(names=("zelt-elsewhere.test",), addresses=())
        self.addCleanup(others.cleanup)
        store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, tls_cert=others.cert,
                                   tls_key=others.key)
        self.addCleanup(store.stop)
        result = self.delete(store.url, {"SSL_CERT_FILE": others.ca})
        self.assertEqual(result.stdout, b"tls: certificate is not valid for 127.0.0.1\n")
        self.assertEqual(result.returncode, 1)

    def test_plain_http_on_the_tls_port_is_named(self):
        plain = servers.LocalStore({ACCESS_KEY: SECRET_KEY})
        self.addCleanup(plain.stop)
        endpoint = plain.url.replace("http://", "https://")
        result = self.delete(endpoint, {"SSL_CERT_FILE": self.certificates.ca})
        self.assertEqual(result.stdout, b"http: server gave HTTP response to HTTPS client\n")
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
