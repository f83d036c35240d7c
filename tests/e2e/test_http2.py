"""HTTP/2: offered by ALPN over TLS and spoken when the server chooses it, with
the same header fields as on HTTP/1.1, in lower case, and the host and length
from the URL and the body."""

import json
import os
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

    def requests(self):
        with open(self.log.name, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
        open(self.log.name, "w").close()
        return [(list(zip(r["fields"][::2], r["fields"][1::2])), r["length"]) for r in lines]

    def test_delete_over_http2(self):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, self.server.url)
        result = self.run_cli(["delete-object", "--bucket", "b", "--key", "k e"],
                              env={"SSL_CERT_FILE": self.certificates.ca})
        # The gzip-encoded answer arrives decoded.
        self.assertEqual(result.stdout, b"h2 DELETE 0\n")
        self.assertEqual(result.returncode, 0)
        ((fields, length),) = self.requests()
        self.assertEqual(length, 0)
        names = [name for name, _ in fields]
        self.assertEqual(names, [":method", ":path", ":scheme", ":authority", "user-agent",
                                 "authorization", "date", "accept-encoding"])
        values = dict(fields)
        self.assertEqual(values[":method"], "DELETE")
        self.assertEqual(values[":path"], "/b/k%20e")
        self.assertEqual(values[":authority"], "127.0.0.1:%d" % self.server.port)
        self.assertTrue(values["authorization"].startswith("AWS %s:" % ACCESS_KEY))
        self.assertEqual(values["accept-encoding"], "gzip")


if __name__ == "__main__":
    unittest.main()
