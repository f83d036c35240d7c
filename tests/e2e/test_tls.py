"""TLS: the server certificate is verified against the trust store, which
SSL_CERT_FILE or SSL_CERT_DIR may name. The certificates that fail the exchange
(untrusted, for another host, expired) and plain HTTP on the TLS port are one
table in test_faults."""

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


if __name__ == "__main__":
    unittest.main()
