"""HTTP/2: offered by ALPN over TLS and spoken when the server chooses it, with
the same header fields as on HTTP/1.1, in lower case, and the host and length
from the URL and the body."""

import base64
import hashlib
import json
import os
import random
import shutil
import tempfile
import unittest

from harness import CliTestCase, require_tool
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"


class Http2(CliTestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = servers.Certificates()
        cls.log = tempfile.NamedTemporaryFile(prefix="zelt-h2-", suffix=".jsonl", delete=False)
        cls.log.close()
        script = os.path.join(servers.HERE, "h2_server.js")
        cls.server = servers.ServerProcess(
            [require_tool("node"), script, cls.certificates.key, cls.certificates.cert,
             cls.log.name],
            lambda line: int(line) if line.isdigit() else None, scheme="https")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        os.unlink(cls.log.name)
        cls.certificates.cleanup()

    def logged(self):
        """The log's entries since the last call, emptying it: fields (the pairs
        in the order sent, as "pairs", and by name), length, md5 and whether
        refused."""
        with open(self.log.name, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
        open(self.log.name, "w").close()
        for line in lines:
            line["pairs"] = list(zip(line["fields"][::2], line["fields"][1::2]))
            line["fields"] = dict(line["pairs"])
        return lines

    def transfer_dir(self):
        directory = tempfile.mkdtemp(prefix="zelt-h2-")
        self.addCleanup(shutil.rmtree, directory, True)
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, self.server.url)
        return directory

    def test_put_and_get_carry_bodies_over_http2(self):
        directory = self.transfer_dir()
        env = {"SSL_CERT_FILE": self.certificates.ca}
        # Sizes around the protocol's frame (16 KiB) and window (64 KiB) limits.
        for size in (0, 1, 16384, 65535, 65536, 3 * 1024 * 1024 + 7):
            with self.subTest(size=size):
                data = random.Random(size).randbytes(size)
                source = os.path.join(directory, "source")
                with open(source, "wb") as f:
                    f.write(data)
                key = "object-%d" % size
                put = self.run_cli(["put-object", "--bucket", "b", "--key", key, "--body", source],
                                   env=env)
                self.assertEqual((put.returncode, put.stdout), (0, b"h2 PUT %d\n" % size))
                outfile = os.path.join(directory, "copy")
                got = self.run_cli(["get-object", "--bucket", "b", "--key", key,
                                    "--outfile", outfile], env=env)
                self.assertEqual((got.returncode, got.stdout), (0, b""))
                with open(outfile, "rb") as f:
                    self.assertTrue(f.read() == data, "the object came back changed")
                put_entry, get_entry = self.logged()
                md5 = base64.b64encode(hashlib.md5(data).digest()).decode()
                self.assertEqual((put_entry["length"], put_entry["md5"]), (size, md5))
                self.assertEqual(put_entry["fields"]["content-md5"], md5)
                self.assertEqual(put_entry["fields"]["content-length"], str(size))
                self.assertEqual(put_entry["fields"][":method"], "PUT")
                self.assertEqual((get_entry["fields"][":method"], get_entry["length"]), ("GET", 0))
                self.assertNotIn("content-length", get_entry["fields"])

    def test_a_refused_stream_is_sent_again_with_the_upload_rewound(self):
        # The server resets the first stream once part of the body has arrived;
        # libcurl retries on a new connection, after the upload was rewound. This
        # is the one way libcurl sends a body twice here: redirects are followed
        # by the program itself (a redirected PUT turns into a GET without body),
        # and no authentication is ever negotiated.
        directory = self.transfer_dir()
        for size in (1, 200 * 1024, 3 * 1024 * 1024):
            with self.subTest(size=size):
                data = random.Random(size + 1).randbytes(size)
                source = os.path.join(directory, "source")
                with open(source, "wb") as f:
                    f.write(data)
                result = self.run_cli(["put-object", "--bucket", "b", "--key", "refused-%d" % size,
                                       "--body", source],
                                      env={"SSL_CERT_FILE": self.certificates.ca})
                self.assertEqual((result.returncode, result.stdout), (0, b"h2 PUT %d\n" % size))
                first, second = self.logged()
                self.assertTrue(first["refused"])
                self.assertGreater(first["length"], 0)
                md5 = base64.b64encode(hashlib.md5(data).digest()).decode()
                self.assertNotIn("refused", second)
                self.assertEqual((second["length"], second["md5"]), (size, md5))
                self.assertEqual(second["fields"]["content-md5"], md5)

    def test_delete_over_http2(self):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, self.server.url)
        result = self.run_cli(["delete-object", "--bucket", "b", "--key", "k e"],
                              env={"SSL_CERT_FILE": self.certificates.ca})
        # The gzip-encoded response arrives decoded.
        self.assertEqual(result.stdout, b"h2 DELETE 0\n")
        self.assertEqual(result.returncode, 0)
        (entry,) = self.logged()
        self.assertEqual(entry["length"], 0)
        names = [name for name, _ in entry["pairs"]]
        self.assertEqual(names, [":method", ":path", ":scheme", ":authority", "user-agent",
                                 "authorization", "date", "accept-encoding"])
        values = entry["fields"]
        self.assertEqual(values[":method"], "DELETE")
        self.assertEqual(values[":path"], "/b/k%20e")
        self.assertEqual(values[":authority"], "127.0.0.1:%d" % self.server.port)
        self.assertTrue(values["authorization"].startswith("AWS %s:" % ACCESS_KEY))
        self.assertEqual(values["accept-encoding"], "gzip")


if __name__ == "__main__":
    unittest.main()
