"""HTTP/2 is never spoken: ALPN offers http/1.1 alone. Over HTTP/2 libcurl takes
a stream reset with NO_ERROR before the stream's end for a whole body, so a
body without a length could be cut short unseen; HTTP/1.1 has no such end. An
HTTP/2-only server therefore refuses the handshake, and no request reaches it."""

import os
import struct
import tempfile
import time
import unittest

from harness import CliTestCase, require_tool
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
ALPN_EXTENSION = 16


def offered_protocols(hello):
    """The protocol names of the ALPN extension of a TLS ClientHello record, or
    None when it has none."""
    record_type, _, _ = struct.unpack_from("!BHH", hello, 0)
    handshake_type = hello[5]
    if record_type != 0x16 or handshake_type != 1:
        raise AssertionError("not a ClientHello: %r" % hello[:8])
    at = 5 + 4 + 2 + 32  # record header, handshake header, version, random
    at += 1 + hello[at]  # session id
    at += 2 + struct.unpack_from("!H", hello, at)[0]  # cipher suites
    at += 1 + hello[at]  # compression methods
    end = at + 2 + struct.unpack_from("!H", hello, at)[0]
    at += 2
    while at < end:
        kind, length = struct.unpack_from("!HH", hello, at)
        at += 4
        if kind == ALPN_EXTENSION:
            names, data = [], hello[at + 2:at + length]
            while data:
                names.append(data[1:1 + data[0]])
                data = data[1 + data[0]:]
            return names
        at += length
    return None


class OnlyHttp11(CliTestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = servers.Certificates()

    @classmethod
    def tearDownClass(cls):
        cls.certificates.cleanup()

    def commands(self, directory):
        source = os.path.join(directory, "source")
        with open(source, "wb") as f:
            f.write(b"object data")
        return {
            "put-object": (["put-object", "--bucket", "b", "--key", "k", "--body", source],
                           "Put {url}b/k: "),
            "get-object": (["get-object", "--bucket", "b", "--key", "k", "--outfile",
                            os.path.join(directory, "out")], "Get {url}b/k: "),
            "list-objects": (["list-objects", "--bucket", "b"], "Get {url}b: "),
            "delete-object": (["delete-object", "--bucket", "b", "--key", "k"], ""),
        }

    def test_only_http11_is_offered(self):
        store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("b",),
                                   tls_cert=self.certificates.cert, tls_key=self.certificates.key)
        self.addCleanup(store.stop)
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, store.url)
        directory = tempfile.TemporaryDirectory(prefix="zelt-h2-")
        self.addCleanup(directory.cleanup)
        # In this order each command succeeds: the object is stored first.
        for name, (args, _) in self.commands(directory.name).items():
            with self.subTest(name):
                before = len(store.records)
                result = self.run_cli(args, env={"SSL_CERT_FILE": self.certificates.ca})
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(len(store.records), before + 1)
                # The store notes the hello once its response has gone out.
                deadline = time.monotonic() + 10
                while not store.records[-1].client_hello and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(offered_protocols(store.records[-1].client_hello),
                                 [b"http/1.1"])

    def test_an_http2_only_server_is_never_spoken_to(self):
        log = tempfile.NamedTemporaryFile(prefix="zelt-h2-", suffix=".jsonl", delete=False)
        log.close()
        self.addCleanup(os.unlink, log.name)
        server = servers.ServerProcess(
            [require_tool("node"), os.path.join(servers.HERE, "h2_server.js"),
             self.certificates.key, self.certificates.cert, log.name],
            lambda line: int(line) if line.isdigit() else None, scheme="https")
        self.addCleanup(server.stop)
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, server.url)
        directory = tempfile.TemporaryDirectory(prefix="zelt-h2-")
        self.addCleanup(directory.cleanup)
        for name, (args, prefix) in self.commands(directory.name).items():
            with self.subTest(name):
                result = self.run_cli(args, env={"SSL_CERT_FILE": self.certificates.ca})
                line = prefix.format(url=server.url) + \
                    "tls handshake: tlsv1 alert no application protocol\n"
                self.assertEqual((result.returncode, result.stdout.decode(), result.stderr),
                                 (1, line, b""))
                with open(log.name, "rb") as f:
                    self.assertEqual(f.read(), b"", "a request reached the server over HTTP/2")
        self.assertEqual(os.listdir(directory.name), ["source"])  # no outfile


if __name__ == "__main__":
    unittest.main()
