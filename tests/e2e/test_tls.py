"""TLS: the server certificate is verified against the trust store, which
SSL_CERT_FILE or SSL_CERT_DIR may name. The certificates that fail the exchange
(untrusted, for another host, expired) and plain HTTP on the TLS port are one
table in test_faults; the sources of trust (a folder, files that are no bundle)
are test_trust_sources."""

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


if __name__ == "__main__":
    unittest.main()
