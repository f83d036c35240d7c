"""The branches taken where the fast way is not there, reached for real: on
ext2, which cannot reserve space, the room for a write through the caller's
descriptor or in place is measured from the free space instead; on ext4 a
reservation that fails there is given back; a spooled body that the kernel
cannot copy (an appending descriptor, another file system) is copied through
the buffer. Each row runs with a body that stays in memory (1 MiB, the most
that does) and one that spools (one byte more), which strace confirms from its
record of the temporary file's opening.

The tests run as root: they mount file system images."""

import os
import random
import subprocess
import tempfile
import unittest

import fixtures
import harness
from harness import read, write
from raw_peer import RawPeer, response, send
import servers

KiB = 1 << 10
MiB = 1 << 20
IN_MEMORY = random.Random(70).randbytes(MiB)
SPOOLED = random.Random(71).randbytes(MiB + 1)
OLD = fixtures.old_bytes(72, 512 * KiB)


class Fallbacks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peers = {body: RawPeer([[send(response(200, body=body))]])
                     for body in (IN_MEMORY, SPOOLED)}

    @classmethod
    def tearDownClass(cls):
        for peer in cls.peers.values():
            peer.stop()

    def setUp(self):
        self.dir = fixtures.scratch_folder(self, "zelt-fallback-", "mount file systems")
        self.spool = os.path.join(self.dir, "spool")
        os.mkdir(self.spool)

    def volume(self, kind, free):
        """A mounted file system of `kind` holding the file "log" with OLD and
        the empty folder "spool": 16 MiB with about `free` bytes left free, or
        a ramfs, which counts no blocks and has no bound."""
        mounted = tempfile.mkdtemp(dir=self.dir)
        if kind == "ramfs":
            fixtures.ramfs(self.addCleanup, mounted)
        else:
            fixtures.loop_image(self.addCleanup, mounted, kind, 16 * MiB, exact=True)
        write(os.path.join(mounted, "log"), OLD)
        os.mkdir(os.path.join(mounted, "spool"))
        if free is not None:
            fixtures.leave_free(mounted, free)
        return mounted

    def get(self, body, outfile, fd, spool, stdout):
        """get-object of `body` into `outfile` with the descriptor `fd` of
        this process passed on, under strace; returns the result and whether
        the body was spooled into the folder `spool` (TMPDIR)."""
        home = harness.Home(servers.credentials_text("AKIDZELTTEST", "zelt/secret",
                                                     self.peers[body].url))
        self.addCleanup(home.cleanup)
        trace = os.path.join(self.dir, "trace")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "HOME": home.path,
               "TMPDIR": spool, **fixtures.TRACED_ENV}
        done = subprocess.run([*fixtures.strace(trace, "-e", "trace=openat"), harness.CLI,
                               "get-object", "--bucket", "b", "--key", "k", "--outfile", outfile],
                              env=env, stdout=stdout, stderr=subprocess.PIPE, pass_fds=(fd,),
                              timeout=120)
        lines = read(trace).decode().splitlines()
        # TMPDIR is tried before the request with an unnamed file made there
        # and closed; a body that spools makes a second one.
        unnamed = sum("O_TMPFILE" in line for line in lines)
        self.assertEqual(unnamed, sum('"%s"' % spool in line for line in lines), lines)
        self.assertIn(unnamed, (1, 2), lines)
        return done, unnamed == 2

    def test_room_made_sure_of_before_the_first_byte(self):
        # Through `>> log` (the kernel cannot copy into an appending
        # descriptor), through a descriptor that stands at 256 KiB of the
        # file (the kernel copies from the spool beside it on the same file
        # system, or not at all from another one), and by its name into a
        # file with a second name, which is rewritten in place. ext2 has its
        # free space measured; on ext4 a reservation that fails is given back;
        # ramfs can neither reserve nor tell its free space, and takes it all.
        at = 256 * KiB
        ways = [("ext2", "appending"), ("ext2", "positioned"),
                ("ext2", "positioned, spool beside"), ("ext2", "in place"),
                ("ext4", "appending"), ("ext4", "positioned"), ("ext4", "in place")]
        rows = []
        for body, spooled in ((IN_MEMORY, False), (SPOOLED, True)):
            for kind, way in ways:
                grows = {"appending": len(body),
                         "in place": len(body) - len(OLD)}.get(way, at + len(body) - len(OLD))
                if spooled and way.endswith("beside"):
                    grows += len(body)  # the spool is filled before the room is measured
                # The filler's own indirect blocks take some 60 KiB of what is
                # asked for; room is the growth and 1/64 of it and 16 blocks.
                rows += [(kind, way, body, spooled, grows - 64 * KiB, False),
                         (kind, way, body, spooled, grows + 512 * KiB, True)]
            for way in ("appending", "positioned", "in place"):
                rows.append(("ramfs", way, body, spooled, None, True))
        for kind, way, body, spooled, free, fits in rows:
            with self.subTest(kind=kind, way=way, size=len(body), free=free):
                mounted = self.volume(kind, free)
                path = os.path.join(mounted, "log")
                spool = os.path.join(mounted, "spool") if way.endswith("beside") else self.spool
                if way == "appending":
                    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
                    outfile, expected = "/dev/stdout", OLD + body
                elif way == "in place":
                    # A second name keeps the file from being replaced.
                    os.link(path, os.path.join(mounted, "second name"))
                    fd = os.open("/dev/null", os.O_WRONLY)
                    outfile, expected = path, body
                else:
                    fd = os.open(path, os.O_WRONLY)
                    os.lseek(fd, at, os.SEEK_SET)
                    outfile, expected = "/dev/fd/%d" % fd, OLD[:at] + body
                free_before = fixtures.free_bytes(mounted)
                try:
                    stdout = fd if way == "appending" else subprocess.PIPE
                    done, spooled_seen = self.get(body, outfile, fd, spool, stdout)
                finally:
                    os.close(fd)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(spooled_seen, spooled)
                if fits:
                    self.assertEqual((done.returncode, done.stdout or b""), (0, b""))
                    self.assertTrue(read(path) == expected, "the file holds other bytes")
                    if way == "in place":
                        self.assertTrue(read(os.path.join(mounted, "second name")) == expected,
                                        "the file was replaced, not written in place")
                    continue
                self.assertEqual(done.returncode, 1)
                line = b"write %s: no space left on device\n" % outfile.encode()
                if way != "appending":
                    self.assertEqual(done.stdout, line)
                    line = b""
                self.assertTrue(read(path) == OLD + line,
                                "the file holds more than its old bytes and the line")
                fixtures.assert_room_given_back(self, mounted, free_before)


if __name__ == "__main__":
    unittest.main()
