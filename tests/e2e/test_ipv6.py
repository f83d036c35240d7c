"""An endpoint on the IPv6 loopback address, http://[::1]:port/ and over TLS:
every command works there, the Host header keeps the brackets, a certificate
for the address is accepted, and, as loopback, it is never reached through a
proxy."""

import os
import random
import shutil
import tempfile
import unittest

from harness import CliTestCase
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"


class Ipv6Loopback(CliTestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = servers.Certificates(names=("localhost",), addresses=("::1",))
        cls.stores = {
            "http": servers.LocalStore({ACCESS_KEY: SECRET_KEY}, host="::1"),
            "https": servers.LocalStore({ACCESS_KEY: SECRET_KEY}, host="::1",
                                        tls_cert=cls.certificates.cert,
                                        tls_key=cls.certificates.key),
        }

    @classmethod
    def tearDownClass(cls):
        for store in cls.stores.values():
            store.stop()
        cls.certificates.cleanup()

    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zelt-ipv6-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_every_command_on_the_ipv6_loopback(self):
        data = random.Random(6).randbytes(70000)
        source = os.path.join(self.dir, "source")
        with open(source, "wb") as f:
            f.write(data)
        outfile = os.path.join(self.dir, "copy")
        # A proxy that is not there: loopback must not use it.
        env = {"SSL_CERT_FILE": self.certificates.ca, "HTTP_PROXY": "http://127.0.0.1:1",
               "HTTPS_PROXY": "http://127.0.0.1:1"}
        steps = [
            (["put-object", "--bucket", "bucket", "--key", "k 6", "--body", source], b"\n"),
            (["list-objects", "--bucket", "bucket"], b'"Key": "k 6"'),
            (["get-object", "--bucket", "bucket", "--key", "k 6", "--outfile", outfile], b""),
            (["delete-object", "--bucket", "bucket", "--key", "k 6"], b"\n"),
        ]
        for scheme, store in self.stores.items():
            self.assertEqual(store.url, "%s://[::1]:%d/" % (scheme, store.port))
            servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, store.url)
            before = len(store.records)
            for args, shown in steps:
                with self.subTest(scheme=scheme, command=args[0]):
                    result = self.run_cli(args, env=env)
                    self.assertEqual((result.returncode, result.stderr), (0, b""), result.stdout)
                    self.assertIn(shown, result.stdout)
            with open(outfile, "rb") as f:
                self.assertTrue(f.read() == data, "the object came back changed")
            records = store.records[before:]
            self.assertEqual([r.method for r in records], ["PUT", "GET", "GET", "DELETE"])
            for record in records:
                self.assertEqual(record.header("Host"), "[::1]:%d" % store.port)
            self.assertIsNone(store.store.object_bytes("bucket", "k 6"))

    def test_a_closed_ipv6_port_is_named_in_brackets(self):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, "http://[::1]:1/")
        cases = [
            (["delete-object"], b"connect to [::1]:1: connection refused\n"),
            (["get-object", "--outfile", os.path.join(self.dir, "x")],
             b"Get http://[::1]:1/b/k: connect to [::1]:1: connection refused\n"),
        ]
        for command, line in cases:
            with self.subTest(command=command[0]):
                result = self.run_cli(command + ["--bucket", "b", "--key", "k"])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, line, b""))


if __name__ == "__main__":
    unittest.main()
