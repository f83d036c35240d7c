"""Bounds met through a real exchange, each at the bound and one step past it,
with every kind of step the bound counts: a chain of redirects of each status
that GET follows, and a chain of symbolic links to the outfile, with relative
and absolute link texts, ending at a file or at none yet."""

import os
import shutil
import tempfile
import unittest

import harness
from harness import CliTestCase, read, write
from raw_peer import RawPeer, response, send
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
BODY = b"the object at the end\n"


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
