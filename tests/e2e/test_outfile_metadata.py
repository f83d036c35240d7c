"""get-object over an existing outfile ends with the metadata a plain write
leaves. Each row builds its setup twice on an ext4 loop image (ACLs, extended
attributes and chattr flags all kept there): one copy receives a plain
open(O_WRONLY|O_CREAT|O_TRUNC) and write by the same user, the other the
download. Both must then agree in bytes, mode, owner, getfacl, getcap, lsattr,
getfattr -d -m - and what lies in the folder.

The tests run as root: they mount the image, set capabilities and give files to
another user. The rows whose outcome depends on a right the process lacks run
the program and the plain write as nobody (65534)."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

import harness
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
NOBODY = 65534
OLD = random.Random(40).randbytes(3000)
NEW = random.Random(41).randbytes(5000)

# The plain write each row is measured against, run as the row's user.
PLAIN_WRITE = ("import os, sys\n"
               "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)\n"
               "os.write(fd, sys.stdin.buffer.read())\n"
               "os.close(fd)\n")


def tool(*argv, cwd=None):
    """Runs an outside tool as root; its standard output as text."""
    done = subprocess.run([harness.require_tool(argv[0]), *argv[1:]], cwd=cwd, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return done.stdout


def old_file(folder, mode, owner=(0, 0), **kw):
    """The existing outfile: old bytes, then its owner and mode (in that order,
    since a change of owner clears set-user-ID)."""
    path = os.path.join(folder, "out")
    harness.write(path, OLD)
    os.chown(path, *owner)
    os.chmod(path, mode)
    for name, value in kw.get("attributes", {}).items():
        os.setxattr(path, name, value)
    return path


def nobody_folder(folder):
    os.chown(folder, NOBODY, NOBODY)


# Each row: a name, the user who writes ("root" or "nobody"), and how the folder
# and the old outfile are made (given the row copy's folder).
ROWS = [
    dict(name="no ACL, in a folder with a default ACL", user="root",
         setup=lambda d: (old_file(d, 0o600, attributes={"user.note": b"kept"}),
                          tool("setfacl", "-d", "-m", "u::rwx,g::rx,o::-,u:%d:rw" % NOBODY, d))),
    dict(name="an ACL of its own, in a folder with another default ACL", user="root",
         setup=lambda d: (tool("setfacl", "-d", "-m", "u:4242:rwx", d),
                          old_file(d, 0o640),
                          tool("setfacl", "-m", "u:%d:r,g:4343:rw" % NOBODY, "out", cwd=d))),
    dict(name="a capability, written by root", user="root",
         setup=lambda d: (old_file(d, 0o755),
                          tool("setcap", "cap_net_bind_service=ep", "out", cwd=d))),
    dict(name="a capability on nobody's own file, written by nobody", user="nobody",
         setup=lambda d: (nobody_folder(d), old_file(d, 0o755, (NOBODY, NOBODY)),
                          tool("setcap", "cap_net_bind_service=ep", "out", cwd=d))),
    dict(name="nobody's own set-user-ID file, written by nobody", user="nobody",
         setup=lambda d: (nobody_folder(d),
                          old_file(d, 0o4755, (NOBODY, NOBODY),
                                   attributes={"user.note": b"kept"}))),
    dict(name="another user's set-user-ID file, written by root", user="root",
         setup=lambda d: old_file(d, 0o4755, (NOBODY, NOBODY))),
    dict(name="set-group-ID with group execute, written by nobody", user="nobody",
         setup=lambda d: (nobody_folder(d), old_file(d, 0o2775, (NOBODY, NOBODY)))),
    dict(name="set-group-ID without group execute, written by nobody", user="nobody",
         setup=lambda d: (nobody_folder(d), old_file(d, 0o2664, (NOBODY, NOBODY)))),
    dict(name="set-group-ID of a group nobody is not in, written by nobody", user="nobody",
         setup=lambda d: (nobody_folder(d), old_file(d, 0o2664, (NOBODY, 0)))),
    dict(name="chattr +A +d on the file", user="root",
         setup=lambda d: (old_file(d, 0o644), tool("chattr", "+A", "+d", "out", cwd=d))),
    dict(name="chattr +A +d on the folder, which new files inherit, none on the file",
         user="root",
         setup=lambda d: (old_file(d, 0o644), tool("chattr", "+A", "+d", d))),
    dict(name="chattr +d on nobody's own file, written by nobody", user="nobody",
         setup=lambda d: (nobody_folder(d), old_file(d, 0o644, (NOBODY, NOBODY)),
                          tool("chattr", "+d", "out", cwd=d))),
    dict(name="root's file that nobody may write, written by nobody", user="nobody",
         setup=lambda d: (os.chmod(d, 0o777), old_file(d, 0o666))),
    dict(name="a security attribute nobody may read but not set, written by nobody",
         user="nobody",
         setup=lambda d: (nobody_folder(d),
                          old_file(d, 0o644, (NOBODY, NOBODY),
                                   attributes={"security.zelt": b"label"}))),
    dict(name="a trusted attribute, written by root", user="root",
         setup=lambda d: old_file(d, 0o644, attributes={"trusted.zelt": b"kept by root"})),
]


class OutfileMetadata(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise RuntimeError("these tests mount a file system and change owners, "
                               "so they run as root")
        cls.dir = tempfile.mkdtemp(prefix="zelt-metadata-")
        os.chmod(cls.dir, 0o755)
        image = os.path.join(cls.dir, "ext4.img")
        cls.volume = os.path.join(cls.dir, "volume")
        os.mkdir(cls.volume)
        with open(image, "wb") as f:
            f.truncate(32 << 20)
        tool("mkfs.ext4", "-q", "-F", image)
        tool("mount", "-o", "loop", image, cls.volume)
        os.chmod(cls.volume, 0o755)
        cls.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",))
        cls.store.store.put_object("bucket", "k", NEW)

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()
        tool("umount", cls.volume)
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.home = harness.Home(servers.credentials_text(ACCESS_KEY, SECRET_KEY, self.store.url))
        self.addCleanup(self.home.cleanup)
        # nobody reads the same credentials.
        for root, folders, files in os.walk(self.home.path):
            for name in [root, *(os.path.join(root, f) for f in files)]:
                os.chown(name, NOBODY, NOBODY)

    def plain_write(self, outfile, user):
        argv = [harness.require_tool("python3"), "-c", PLAIN_WRITE, outfile]
        if user == "nobody":
            argv = [harness.require_tool("setpriv"), "--reuid=%d" % NOBODY,
                    "--regid=%d" % NOBODY, "--clear-groups", *argv]
        subprocess.run(argv, input=NEW, check=True)

    def download(self, outfile, user):
        args = ["get-object", "--bucket", "bucket", "--key", "k", "--outfile", outfile]
        got = (harness.run_cli_unprivileged(args, self.home) if user == "nobody"
               else harness.run_cli(args, home=self.home))
        self.assertEqual((got.returncode, got.stdout, got.stderr), (0, b"", b""))

    def state(self, folder):
        """Everything the row compares, with the copy's own folder left out."""
        info = os.stat(os.path.join(folder, "out"))
        return dict(
            bytes=harness.read(os.path.join(folder, "out")) == NEW,
            mode=oct(info.st_mode),
            owner=(info.st_uid, info.st_gid),
            getfacl=tool("getfacl", "-n", "-c", "out", cwd=folder),
            getcap=tool("getcap", "out", cwd=folder),
            lsattr=tool("lsattr", "out", cwd=folder),
            getfattr=tool("getfattr", "-d", "-m", "-", "out", cwd=folder),
            folder=sorted(os.listdir(folder)))

    def test_replaced_outfile_matches_a_plain_write(self):
        for number, row in enumerate(ROWS):
            with self.subTest(row["name"]):
                states = []
                for copy, change in (("plain", self.plain_write), ("download", self.download)):
                    folder = os.path.join(self.volume, "%d-%s" % (number, copy))
                    os.mkdir(folder)
                    row["setup"](folder)
                    change(os.path.join(folder, "out"), row["user"])
                    states.append(self.state(folder))
                self.assertTrue(states[0]["bytes"])
                self.assertEqual(states[1], states[0])


if __name__ == "__main__":
    unittest.main()
