"""How a response's body ends, and how its coding is read, as whole-program
runs against raw peers: chunked is the only transfer coding taken, a body that
ends with the connection is whole over TLS only by the close_notify of the
store's own session, and gzip is decoded by either of its names in any case."""

import gzip
import os
import zlib

from forward_proxy import ForwardProxy
from raw_peer import CLOSE, TLS_CLOSE, response, send
import servers
from test_faults import FaultTestCase

OBJECT = b"0123456789"
MALFORMED = "malformed http response: "
CUT = "tls: connection closed without close_notify before the end of the body"
STORE_HOST = "zelt-store.test"


def head(*fields, status=b"200 OK"):
    return b"HTTP/1.1 " + status + b"\r\n" + b"".join(f + b"\r\n" for f in fields) + b"\r\n"


def chunked(data):
    return b"%x\r\n%s\r\n0\r\n\r\n" % (len(data), data)


class TlsPeers(FaultTestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = servers.Certificates(names=(STORE_HOST, "localhost"))
        cls.tls_env = {"SSL_CERT_FILE": cls.certificates.ca}

    @classmethod
    def tearDownClass(cls):
        cls.certificates.cleanup()

    def tls_peer(self, *scripts):
        return self.peer(*scripts, tls_cert=self.certificates.cert,
                         tls_key=self.certificates.key)

    def get_whole(self, endpoint, env=None):
        """get-object that must succeed; returns what the outfile holds."""
        self.point_at(endpoint)
        outfile = os.path.join(self.dir, "out")
        result = self.run_cli(["get-object", "--bucket", "bucket", "--key", "k",
                               "--outfile", outfile], env=env)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        with open(outfile, "rb") as f:
            return f.read()


class TransferCodings(TlsPeers):
    def test_chunked_alone_is_taken_and_every_other_framing_fails_at_the_head(self):
        te_identity, te_gzip = b"Transfer-Encoding: identity", b"Transfer-Encoding: gzip"
        length = b"Content-Length: %d" % len(OBJECT)
        unsupported = MALFORMED + 'unsupported Transfer-Encoding "%s"'
        # name, what the peer sends, whether it ends TLS in order (over https),
        # the line of the failure or, for a run that must succeed, the object
        cases = [
            ("identity with a length, cut", head(te_identity, length) + OBJECT[:3], False,
             unsupported % "identity"),
            ("gzip with a length, cut", head(te_gzip, length) + OBJECT[:3], False,
             unsupported % "gzip"),
            ("identity with a length, whole", head(te_identity, length) + OBJECT, True,
             unsupported % "identity"),
            ("identity without a length, cut", head(te_identity) + OBJECT[:3], False,
             unsupported % "identity"),
            ("gzip without a length, whole", head(te_gzip) + gzip.compress(OBJECT), True,
             unsupported % "gzip"),
            ("gzip then chunked",
             head(b"Transfer-Encoding: gzip, chunked") + chunked(gzip.compress(OBJECT)), True,
             unsupported % "gzip, chunked"),
            ("gzip and chunked on two lines",
             head(te_gzip, b"Transfer-Encoding: chunked") + chunked(gzip.compress(OBJECT)),
             True, unsupported % "gzip, chunked"),
            ("chunked with a length",
             head(b"Transfer-Encoding: chunked", b"Content-Length: 3") + chunked(OBJECT), True,
             MALFORMED + "Transfer-Encoding with Content-Length"),
            # What must keep working.
            ("a length alone", head(length) + OBJECT, False, OBJECT),
            ("chunked alone", head(b"Transfer-Encoding: chunked") + chunked(OBJECT), False,
             OBJECT),
            ("chunked in capitals", head(b"Transfer-Encoding: CHUNKED") + chunked(OBJECT), False,
             OBJECT),
            ("a coding on a 204", head(te_gzip, status=b"204 No Content"), False, b""),
        ]
        for name, sent, in_order, expected in cases:
            for scheme in ("http", "https"):
                with self.subTest(name, scheme=scheme):
                    if scheme == "http":
                        peer = self.peer([send(sent), CLOSE])
                    else:
                        peer = self.tls_peer([send(sent), TLS_CLOSE if in_order else CLOSE])
                    env = self.tls_env if scheme == "https" else None
                    if isinstance(expected, bytes):
                        self.assertEqual(self.get_whole(peer.url, env), expected)
                    else:
                        self.assert_get_fails(peer.url, "Get %sbucket/k: %s" % (
                            peer.url, expected), env=env)

    def test_a_refused_framing_fails_every_command_before_any_output(self):
        sent = head(b"Transfer-Encoding: identity") + b"<Deleted/>"
        cause = MALFORMED + 'unsupported Transfer-Encoding "identity"'
        upload = os.path.join(self.dir, "upload")
        with open(upload, "wb") as f:
            f.write(b"data")
        for args, line in (
                (["list-objects", "--bucket", "bucket"], "Get {url}bucket: " + cause),
                (["put-object", "--bucket", "bucket", "--key", "k", "--body", upload],
                 "Put {url}bucket/k: " + cause),
                (["delete-object", "--bucket", "bucket", "--key", "k"], cause)):
            with self.subTest(args[0]):
                peer = self.peer([send(sent), CLOSE])
                self.point_at(peer.url)
                self.assert_one_line(self.run_cli(args), line.format(url=peer.url))


class StoresOwnCloseNotify(TlsPeers):
    """A body that ends with the connection, cut there without close_notify by the
    store: no other TLS session's close_notify makes it whole."""

    def close_framed_cut(self):
        return [send(head() + OBJECT[:3]), CLOSE]

    def test_an_https_proxy_that_ends_its_own_tls_in_order_does_not_vouch(self):
        for proxy_in_order in (False, True):
            with self.subTest(proxy_close_notify=proxy_in_order):
                store = self.tls_peer(self.close_framed_cut())
                proxy = ForwardProxy({STORE_HOST: "127.0.0.1"}, tls_cert=self.certificates.cert,
                                     tls_key=self.certificates.key,
                                     tls_close_notify=proxy_in_order)
                self.addCleanup(proxy.stop)
                self.assert_get_fails("https://%s:%d/" % (STORE_HOST, store.port), CUT,
                                      env={**self.tls_env, "HTTPS_PROXY": proxy.url})
                self.assertEqual(len(proxy.heads), 2)  # it was the way there

    def test_an_https_proxy_passes_a_whole_body_on(self):
        store = self.tls_peer([send(head() + OBJECT), TLS_CLOSE])
        proxy = ForwardProxy({STORE_HOST: "127.0.0.1"}, tls_cert=self.certificates.cert,
                             tls_key=self.certificates.key, tls_close_notify=True)
        self.addCleanup(proxy.stop)
        self.assertEqual(self.get_whole("https://%s:%d/" % (STORE_HOST, store.port),
                                        env={**self.tls_env, "HTTPS_PROXY": proxy.url}), OBJECT)

    def test_the_close_notify_of_a_redirect_before_does_not_vouch(self):
        # The redirect's connection is kept alive, then ended by the store; the
        # follow-up comes on a new one.
        moved = send(response(302, [("Location", "/elsewhere")]))
        for first_end in (TLS_CLOSE, CLOSE):
            with self.subTest(first_end=first_end[0]):
                # A chain for each of the two runs.
                peer = self.tls_peer(*[[moved, first_end], self.close_framed_cut()] * 2)
                self.assert_get_fails(peer.url, CUT, env=self.tls_env)
        peer = self.tls_peer([moved, TLS_CLOSE], [send(head() + OBJECT), TLS_CLOSE])
        self.assertEqual(self.get_whole(peer.url, env=self.tls_env), OBJECT)


class ContentCodings(TlsPeers):
    def test_gzip_by_either_name_in_any_case_is_decoded_and_other_codings_pass(self):
        listing = b"<ListBucketResult><Name>bucket</Name></ListBucketResult>"
        listed = b'{"ListBucketResult": {"Name": "bucket"}}\n\n'
        # the coding, how the store codes the bytes, whether the program decodes them
        for coding, encode, decoded in (
                ("gzip", gzip.compress, True),
                ("GZIP", gzip.compress, True),
                ("x-gzip", gzip.compress, True),
                ("X-Gzip", gzip.compress, True),
                ("deflate", zlib.compress, False),
                ("gzip, gzip", lambda data: gzip.compress(gzip.compress(data)), False),
        ):
            with self.subTest(coding):
                sent = encode(OBJECT)
                peer = self.peer([send(response(200, [("Content-Encoding", coding)], sent))])
                self.assertEqual(self.get_whole(peer.url), OBJECT if decoded else sent)
                # A listing is converted from the decoded bytes; one in a coding that
                # is not decoded reaches the conversion as the store's own bytes.
                sent = encode(listing) if decoded else listing
                peer = self.peer([send(response(200, [("Content-Encoding", coding)], sent))])
                self.point_at(peer.url)
                result = self.run_cli(["list-objects", "--bucket", "bucket"])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, listed, b""))
