"""Replacing an outfile never shows the new object under any name to a user the
old file kept out. The new file takes the old one's owner, ACL and mode while it
has no name, so whatever name it later gets (a temporary one beside the
outfile, then the outfile's own) opens for nobody the old file refused.

Each row runs the download as root while an unrelated user (uid 4242, in no
group of the files) lists the folder and opens every name it sees, as fast as
it can, and strace holds the program after each linkat and rename so that every
name lives long. The watcher must never open a name but the bait, a readable
file it is given to show that it does open what it may.

The tests run as root: they give files to other users and switch users."""

import os
import random
import subprocess
import tempfile
import unittest

import fixtures
import harness
from harness import NOBODY, read, write
from raw_peer import RawPeer, response, send
import servers

MiB = 1 << 20
WATCHER_UID = 4242
OLD = b"the old file's bytes, private\n" * 100
# One body the spool keeps in memory and one it spills into the outfile's folder.
BODIES = {"small": random.Random(30).randbytes(100_000),
          "large": random.Random(31).randbytes(3 * MiB)}
NAMING_CALLS = "linkat,rename,renameat,renameat2"
HOLD_US = 1_000_000

# Opens every name in the folder until the stop file exists, keeping what it
# opened; then prints each name it could open with the number of bytes it read
# there, and on standard error how many passes it made.
WATCHER = r"""
import os, sys
folder, stop = sys.argv[1:]
opened = {}
passes = 0
while not os.path.exists(stop):
    for name in os.listdir(folder):
        if name in opened:
            continue
        try:
            opened[name] = os.open(os.path.join(folder, name), os.O_RDONLY | os.O_NONBLOCK)
        except OSError:
            pass
    passes += 1
    if passes == 1:
        print("ready", flush=True)
for name, fd in sorted(opened.items()):
    size = 0
    while chunk := os.read(fd, 1 << 16):
        size += len(chunk)
    print(name, size)
print(passes, file=sys.stderr)
"""


def old_outfile_in_folder_with_default_acl(folder, outfile):
    write(outfile, OLD)
    os.chmod(outfile, 0o600)
    subprocess.run([harness.require_tool("setfacl"), "-d", "-m", "u:%d:r" % WATCHER_UID,
                    folder], check=True)


def old_outfile(owner):
    def setup(folder, outfile):
        write(outfile, OLD)
        os.chown(outfile, owner, owner)
        os.chmod(outfile, 0o600)
    return setup


ROWS = [
    ("root's 0600 file in a 0755 folder", old_outfile(0)),
    ("root's 0600 file without an ACL, the folder's default ACL granting the watcher read",
     old_outfile_in_folder_with_default_acl),
    ("another user's 0600 file", old_outfile(NOBODY)),
]


class OutfileExposure(unittest.TestCase):
    def setUp(self):
        self.dir = fixtures.scratch_folder(self, "zelt-exposure-", "give files to other users")

    def watch(self, folder):
        """Starts the watcher as the unrelated user; returns it and its stop file
        once it has made its first pass."""
        stop = os.path.join(self.dir, "stop-%s" % os.path.basename(folder))
        watcher = subprocess.Popen(
            harness.as_user(WATCHER_UID) + ["python3", "-c", WATCHER, folder, stop],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(watcher.kill)
        self.assertEqual(watcher.stdout.readline(), "ready\n")
        return watcher, stop

    def download(self, outfile, body, trace):
        peer = RawPeer([[send(response(200, body=body))]])
        self.addCleanup(peer.stop)
        home = harness.Home(servers.credentials_text("AKIDZELTTEST", "zelt/secret", peer.url))
        self.addCleanup(home.cleanup)
        argv = fixtures.strace(trace, "-e", "trace=" + NAMING_CALLS,
                               "-e", "inject=%s:delay_exit=%d" % (NAMING_CALLS, HOLD_US))
        argv += [harness.CLI, "get-object", "--bucket", "b", "--key", "k", "--outfile", outfile]
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "HOME": home.path,
               **fixtures.TRACED_ENV}
        return subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120)

    def test_no_name_shows_the_new_object_to_another_user(self):
        for label, setup in ROWS:
            for size, body in BODIES.items():
                with self.subTest(label, body=size):
                    folder = tempfile.mkdtemp(dir=self.dir)
                    os.chmod(folder, 0o755)
                    outfile = os.path.join(folder, "outfile")
                    setup(folder, outfile)
                    before = os.stat(outfile)
                    write(os.path.join(folder, "bait"), b"readable")
                    os.chmod(os.path.join(folder, "bait"), 0o644)
                    watcher, stop = self.watch(folder)
                    trace = os.path.join(self.dir, "strace-%s" % os.path.basename(folder))
                    done = self.download(outfile, body, trace)
                    write(stop, b"")
                    seen, passes = watcher.communicate(timeout=60)
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                    fixtures.assert_traced(self, trace, r"^.*link.*\(DELAYED\)$",
                                           "strace never held a new name")
                    self.assertGreater(int(passes), 10, "the watcher hardly looked")
                    self.assertEqual(seen, "bait 8\n",
                                     "the watcher opened a name the old file kept it out of")
                    after = os.stat(outfile)
                    self.assertTrue(read(outfile) == body)
                    self.assertNotEqual(after.st_ino, before.st_ino, "not replaced")
                    self.assertEqual((after.st_mode, after.st_uid, after.st_gid),
                                     (before.st_mode, before.st_uid, before.st_gid))
                    self.assertEqual(sorted(os.listdir(folder)), ["bait", "outfile"])


if __name__ == "__main__":
    unittest.main()
