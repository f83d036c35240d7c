"""A write that cannot be undone gets its room made sure of before its first
byte: through a descriptor to a regular file (`>> log`, a positioned
descriptor) and onto a block device. Where the object does not fit, the run
fails with the line the write would give, status 1, and the log, the file or
the device keeps its old bytes; a reservation that failed is given back. Each
row has a control where the object just fits.

The tests run as root: they mount file system images and set up loop devices."""

import os
import random
import resource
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
BODY = random.Random(50).randbytes(4 * MiB)
OLD = fixtures.old_bytes(51, 2 * MiB)


class OutfileRoom(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = RawPeer([[send(response(200, body=BODY))]])

    @classmethod
    def tearDownClass(cls):
        cls.peer.stop()

    def setUp(self):
        self.dir = fixtures.scratch_folder(self, "zelt-room-",
                                           "mount file systems and set up loop devices")
        self.home = harness.Home(servers.credentials_text("AKIDZELTTEST", "zelt/secret",
                                                          self.peer.url))
        self.addCleanup(self.home.cleanup)

    def file_holding(self, old, volume=None):
        """A file holding the bytes `old`: in a folder of its own, or with
        `volume` (kind, free) in a 16 MiB file system of that kind (ext2 cannot
        reserve space, ext4 can) with that many bytes left free beside it."""
        if volume is None:
            path = os.path.join(tempfile.mkdtemp(dir=self.dir), "file")
            write(path, old)
            return path
        kind, free = volume
        mounted = fixtures.loop_image(self.addCleanup, tempfile.mkdtemp(dir=self.dir), kind,
                                      16 * MiB, exact=True)
        path = os.path.join(mounted, "file")
        write(path, old)
        fixtures.leave_free(mounted, free)
        return path

    def loop_device(self, size):
        """A loop device of `size` bytes of a known pattern."""
        image = tempfile.mktemp(dir=self.dir, suffix=".img")
        write(image, random.Random(52).randbytes(size))
        return fixtures.loop_device(self.addCleanup, image)

    def get(self, outfile, stdout=subprocess.PIPE, fd=None, file_size_limit=None):
        """get-object into `outfile`, with `fd` passed on and the limit set."""
        def limit():
            if file_size_limit is not None:
                hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, hard))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
               "HOME": self.home.path}
        return subprocess.run([harness.CLI, "get-object", "--bucket", "b", "--key", "k",
                               "--outfile", outfile], env=env, stdout=stdout,
                              stderr=subprocess.PIPE, pass_fds=() if fd is None else (fd,),
                              preexec_fn=limit, timeout=120)

    def test_appending_to_a_log(self):
        # `--outfile /dev/stdout >> log`: the failure line is the one thing
        # appended, as it goes to standard output too.
        rows = [
            # The object itself fits in the limit: it waits in TMPDIR first.
            ("file size limit", None, len(OLD) + 3 * MiB, "file too large"),
            ("file size limit, room", None, len(OLD) + 5 * MiB, None),
            ("ext2, no reservation", ("ext2", 2 * MiB), None, "no space left on device"),
            ("ext2, room", ("ext2", 5 * MiB), None, None),
            ("ext4, a reservation given back", ("ext4", 2 * MiB), None, "no space left on device"),
            ("ext4, room", ("ext4", 5 * MiB), None, None),
        ]
        for label, volume, limit, reason in rows:
            with self.subTest(label):
                log = self.file_holding(OLD, volume)
                free_before = fixtures.free_bytes(log)
                with open(log, "ab") as stdout:
                    done = self.get("/dev/stdout", stdout=stdout, file_size_limit=limit)
                self.assertEqual(done.stderr, b"")
                if reason is None:
                    self.assertEqual(done.returncode, 0)
                    self.assertTrue(read(log) == OLD + BODY)
                    continue
                self.assertEqual(done.returncode, 1)
                self.assertTrue(read(log) == OLD + b"write /dev/stdout: %s\n" % reason.encode(),
                                "the log holds more than its old bytes and the line")
                if volume:
                    fixtures.assert_room_given_back(self, log, free_before)

    def test_positioned_descriptor(self):
        # The descriptor stands at 1 MiB of a 3 MiB file: the 4 MiB object grows
        # it by 2 MiB, which is all the room it needs.
        old = random.Random(53).randbytes(3 * MiB)
        at = MiB
        rows = [
            ("file size limit", None, 4 * MiB, "file too large"),
            ("ext2, less free than the growth", ("ext2", MiB + 512 * KiB), None,
             "no space left on device"),
            ("ext2, the growth free but not the object", ("ext2", 3 * MiB), None, None),
            ("ext4, less free than the growth", ("ext4", MiB + 512 * KiB), None,
             "no space left on device"),
        ]
        for label, volume, limit, reason in rows:
            with self.subTest(label):
                path = self.file_holding(old, volume)
                free_before, blocks_before = fixtures.free_bytes(path), os.stat(path).st_blocks
                fd = os.open(path, os.O_WRONLY)
                self.addCleanup(os.close, fd)
                os.lseek(fd, at, os.SEEK_SET)
                outfile = "/dev/fd/%d" % fd
                done = self.get(outfile, fd=fd, file_size_limit=limit)
                if reason is None:
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                    self.assertTrue(read(path) == old[:at] + BODY)
                    continue
                self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                                 (1, "write %s: %s\n" % (outfile, reason), b""))
                self.assertTrue(read(path) == old, "the file changed")
                if volume:
                    fixtures.assert_room_given_back(self, path, free_before)
                else:
                    # Others write to the shared disk too: there the file's own
                    # blocks show a reservation kept.
                    self.assertEqual(os.stat(path).st_blocks, blocks_before,
                                     "the failed reservation was not given back")

    def test_block_device(self):
        # By its path, written from its start; through a descriptor, from the
        # descriptor's position.
        rows = [("smaller than the object", MiB, None, "no space left on device"),
                ("room", 5 * MiB, None, None),
                ("through a descriptor, room from the start but not from its position",
                 5 * MiB, 2 * MiB, "no space left on device"),
                ("through a descriptor, room from its position", 5 * MiB, MiB, None)]
        for label, size, at, reason in rows:
            with self.subTest(label):
                device = self.loop_device(size)
                before = read(device)
                fd = None
                outfile = device
                if at is not None:
                    fd = os.open(device, os.O_WRONLY)
                    self.addCleanup(os.close, fd)
                    os.lseek(fd, at, os.SEEK_SET)
                    outfile = "/dev/fd/%d" % fd
                done = self.get(outfile, fd=fd)
                after = read(device)
                if reason is None:
                    start = at or 0
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                    self.assertTrue(after == before[:start] + BODY + before[start + len(BODY):])
                    continue
                self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                                 (1, "write %s: %s\n" % (outfile, reason), b""))
                self.assertTrue(after == before, "the device changed")


if __name__ == "__main__":
    unittest.main()
