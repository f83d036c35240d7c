"""Bounds met through a real exchange, each at the bound and one step past it,
with every kind of step the bound counts: a chain of redirects of each status
that GET follows; a chain of symbolic links to the outfile, with relative and
absolute link texts, ending at a file or at none yet; a response head of the
largest size the client takes, in all and in one line, made so by a header or
by the status line."""

import os
import shutil
import tempfile
import unittest

from harness import CliTestCase, read, write
from raw_peer import CLOSE, RawPeer, response, send
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
BODY = b"the object at the end\n"
KiB = 1 << 10
TOO_LARGE = b"malformed http response: head too large\n"


def head_of(size, status_line=b"HTTP/1.1 200 OK\r\n", last_line=None):
    """A response head of `size` bytes in all, its blank line included: the
    status line, Content-Length, and header lines of 1000 bytes but the last,
    which takes the rest; or with `last_line` the size of that one line."""
    fixed = status_line + b"Content-Length: %d\r\n" % len(BODY)
    rest = size - len(fixed) - 2 if last_line is None else last_line
    lines = []
    while last_line is None and rest > 2000:
        lines.append(b"X-Many: " + b"m" * (1000 - 10) + b"\r\n")
        rest -= 1000
    lines.append(b"X-Last: " + b"l" * (rest - 10) + b"\r\n")
    head = fixed + b"".join(lines) + b"\r\n"
    assert last_line is not None or len(head) == size
    return head


def long_status_line(size):
    """A status line of `size` bytes, its line end included."""
    return b"HTTP/1.1 200 " + b"O" * (size - 15) + b"\r\n"


class Bounds(CliTestCase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zelt-bounds-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_ten_requests_in_a_chain_and_no_more(self):
        # Each status that GET follows takes its turn in the chain.
        statuses = [301, 302, 303, 307]
        for redirects, line in ((9, None), (10, b"Get /r10: stopped after 10 redirects\n")):
            with self.subTest(redirects=redirects), \
                    servers.LocalStore({ACCESS_KEY: SECRET_KEY}) as store:
                hops = ["/bucket/k"] + ["/r%d" % i for i in range(1, redirects + 1)]
                for i, (here, there) in enumerate(zip(hops, hops[1:])):
                    store.store.script(statuses[i % len(statuses)], [("Location", there)],
                                       path=here)
                store.store.script(200, body=BODY, path=hops[-1])
                servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, store.url)
                outfile = os.path.join(self.dir, "out%d" % redirects)
                result = self.run_cli(["get-object", "--bucket", "bucket", "--key", "k",
                                       "--outfile", outfile])
                sent = [record.target for record in store.records]
                self.assertEqual(sent, hops[:10], "the chain was not followed hop by hop")
                if line is None:
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, b"", b""))
                    self.assertEqual(read(outfile), BODY)
                    continue
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, line, b""))
                self.assertFalse(os.path.exists(outfile))

    def test_the_largest_head_the_client_takes(self):
        # 300 KiB in all; a line of 100 KiB, its line end included, is one
        # byte too long.
        rows = [
            ("in all", head_of(300 * KiB), False),
            ("in all, one more byte of a header", head_of(300 * KiB + 1), True),
            ("in all, one more byte of the status line",
             head_of(300 * KiB + 1, status_line=b"HTTP/1.1 200 OKK\r\n"), True),
            ("one header line", head_of(0, last_line=100 * KiB - 1), False),
            ("one header line, one byte longer", head_of(0, last_line=100 * KiB), True),
            ("the status line", head_of(0, long_status_line(100 * KiB - 1), last_line=20), False),
            ("the status line, one byte longer",
             head_of(0, long_status_line(100 * KiB), last_line=20), True),
        ]
        for label, head, too_large in rows:
            with self.subTest(label):
                peer = RawPeer([[send(head + BODY), CLOSE]])
                self.addCleanup(peer.stop)
                servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, peer.url)
                result = self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, TOO_LARGE, b"") if too_large else (0, BODY + b"\n", b""))

    def test_forty_links_to_the_outfile_and_no_more(self):
        peer = RawPeer([[send(response(200, body=BODY))]])
        self.addCleanup(peer.stop)
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, peer.url)
        rows = [(links, texts, ending) for links in (40, 41)
                for texts in ("relative", "absolute", "mixed")
                for ending in ("a file", "no file yet")]
        for links, texts, ending in rows:
            with self.subTest(links=links, texts=texts, ending=ending):
                folder = tempfile.mkdtemp(dir=self.dir)
                target = os.path.join(folder, "target")
                if ending == "a file":
                    write(target, b"old bytes")
                # link1 -> link2 -> ... -> link<links> -> target
                names = ["link%d" % i for i in range(1, links + 1)] + ["target"]
                for i, (name, onto) in enumerate(zip(names, names[1:])):
                    absolute = texts == "absolute" or (texts == "mixed" and i % 2 == 1)
                    os.symlink(os.path.join(folder, onto) if absolute else onto,
                               os.path.join(folder, name))
                chain = {name: os.readlink(os.path.join(folder, name)) for name in names[:-1]}
                outfile = os.path.join(folder, "link1")
                result = self.run_cli(["get-object", "--bucket", "bucket", "--key", "k",
                                       "--outfile", outfile])
                self.assertEqual(
                    {name: os.readlink(os.path.join(folder, name)) for name in names[:-1]}, chain,
                    "a link of the chain was changed")
                if links == 40:
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, b"", b""))
                    self.assertEqual(read(target), BODY)
                    self.assertEqual(sorted(os.listdir(folder)), sorted(names))
                    continue
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, b"open %s: too many levels of symbolic links\n"
                                  % outfile.encode(), b""))
                if ending == "a file":
                    self.assertEqual(read(target), b"old bytes")
                self.assertEqual(sorted(os.listdir(folder)),
                                 sorted(names if ending == "a file" else names[:-1]))


if __name__ == "__main__":
    unittest.main()
