"""TMPDIR for every command that may keep a body in a temporary file (get-object
into a device or a file written in place, put-object from a pipe or of a file,
whose answer may wait there, delete-object's answer): one that is set but
cannot take an unnamed file fails the run before its request, with one line
naming it; unset or empty means /tmp; a usable one serves. list-objects, whose
answer stays in memory, and get-object into a new file, whose body waits
beside it, never use it. Every run is made as nobody, so that a folder only
root may write is a fault too."""

import os
import random
import unittest

import fixtures
import harness
from harness import read, write
import servers

MiB = 1 << 20
# Larger than what any body keeps in memory, so that it waits in a file.
OBJECT = random.Random(28).randbytes(2 * MiB + 5)
OLD = b"the old bytes of a file written in place"


class TmpdirTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.store = servers.LocalStore()

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()

    def setUp(self):
        self.home = harness.Home(servers.credentials_text(
            "AKIDZELTTEST", "zelt/secret+key", self.store.url))
        self.addCleanup(self.home.cleanup)
        for path in (self.home.path, os.path.join(self.home.path, ".zelt")):
            os.chmod(path, 0o755)
        self.dir = fixtures.scratch_folder(self, "zelt-tmpdir-",
                                           "run the program as nobody and mount a read-only tmpfs")
        os.mkdir(self.path("out"), 0o777)
        os.chmod(self.path("out"), 0o777)
        write(self.path("upload"), OBJECT)

    def path(self, name):
        return os.path.join(self.dir, name)

    def tmpdirs(self):
        """(row, TMPDIR or None for unset, the reason a fault row gives or None)."""
        usable = self.path("usable")
        os.mkdir(usable)
        os.chmod(usable, 0o777)
        root_only = self.path("root-only")
        os.mkdir(root_only, 0o755)
        write(self.path("a-file"), b"not a folder")
        read_only = self.path("read-only")
        os.mkdir(read_only)
        fixtures.tmpfs(self.addCleanup, read_only, "64k", mode=0o777, read_only=True)
        return [("unset", None, None),
                ("empty", "", None),
                ("usable folder", usable, None),
                ("missing folder", self.path("missing"), "no such file or directory"),
                ("a file", self.path("a-file"), "not a directory"),
                ("folder only root may write", root_only, "permission denied"),
                ("read-only mount", read_only, "read-only file system")]

    def commands(self):
        """(row, arguments, standard input, whether it may use TMPDIR)."""
        in_place = self.path("out/linked")
        return [("get-object into a device",
                 ["get-object", "--bucket", "bucket", "--key", "obj", "--outfile", "/dev/null"],
                 None, True),
                # A file with a second name is written in place; its body waits in TMPDIR.
                ("get-object into a file written in place",
                 ["get-object", "--bucket", "bucket", "--key", "obj", "--outfile", in_place],
                 None, True),
                ("put-object from a pipe",
                 ["put-object", "--bucket", "bucket", "--key", "piped", "--body", "/dev/stdin"],
                 OBJECT, True),
                ("put-object of a file",
                 ["put-object", "--bucket", "bucket", "--key", "filed", "--body",
                  self.path("upload")], None, True),
                ("delete-object",
                 ["delete-object", "--bucket", "bucket", "--key", "gone"], None, True),
                ("get-object into a new file",
                 ["get-object", "--bucket", "bucket", "--key", "obj", "--outfile",
                  self.path("out/new")], None, False),
                ("list-objects", ["list-objects", "--bucket", "bucket"], None, False)]

    def prepare_outfiles(self):
        for name in ("linked", "linked-too", "new"):
            if os.path.lexists(self.path("out/" + name)):
                os.unlink(self.path("out/" + name))
        write(self.path("out/linked"), OLD)
        os.chmod(self.path("out/linked"), 0o666)
        os.link(self.path("out/linked"), self.path("out/linked-too"))
        self.store.store.put_object("bucket", "obj", OBJECT)
        self.store.store.put_object("bucket", "gone", b"to be deleted")

    def run_as_nobody(self, args, stdin, tmpdir):
        # An empty standard input where the command reads none; TMPDIR None is unset.
        return harness.run_cli_unprivileged(args, self.home, env={"TMPDIR": tmpdir},
                                            stdin=b"" if stdin is None else stdin, timeout=120)

    def test_every_command_under_every_tmpdir(self):
        for tmpdir_row, tmpdir, reason in self.tmpdirs():
            for command_row, args, stdin, uses_tmpdir in self.commands():
                with self.subTest(tmpdir=tmpdir_row, command=command_row):
                    self.prepare_outfiles()
                    requests_before = len(self.store.records)
                    result = self.run_as_nobody(args, stdin, tmpdir)
                    self.assertEqual(result.stderr, b"")
                    if reason is not None and uses_tmpdir:
                        self.assertEqual(
                            (result.returncode, result.stdout),
                            (1, b"open %s (temporary file): %s\n"
                             % (tmpdir.encode(), reason.encode())))
                        self.assertEqual(len(self.store.records), requests_before)
                        self.assertEqual(read(self.path("out/linked")), OLD)
                        continue
                    self.assertEqual(result.returncode, 0, result.stdout)
                    self.assertEqual(len(self.store.records), requests_before + 1)
                    if "linked" in args[-1]:
                        self.assertEqual(read(self.path("out/linked")), OBJECT)
                    if args[-1] == "/dev/stdin":
                        self.assertEqual(self.store.store.object_bytes("bucket", "piped"), OBJECT)
                    if args[-1].endswith("new"):
                        self.assertEqual(read(self.path("out/new")), OBJECT)
        # Nothing was left in any folder TMPDIR named.
        self.assertEqual(os.listdir(self.path("usable")), [])
        self.assertEqual(os.listdir(self.path("root-only")), [])


if __name__ == "__main__":
    unittest.main()
