"""The kernel's protections of sticky shared folders apply to the outfile as to a
plain write, at each value of fs.protected_symlinks, fs.protected_regular and
fs.protected_fifos. The settings are the kernel's, shared by every process on
the machine: each row holds an flock on a file under /run while it sets, runs
and restores, so that suites sharing this /run take turns, and reads the
setting back after its run, failing if anything else changed it meanwhile.
CTest runs this test alone."""

import contextlib
import fcntl
import os
import unittest

from harness import NOBODY, write
from test_outfile_kinds import OLD, PathRows

LOCK = "/run/zelt-e2e-kernel-settings.lock"


@contextlib.contextmanager
def protection(name, value):
    """The kernel's link protection `name` at `value` for the block, under the
    lock; restored after it."""
    path = "/proc/sys/fs/" + name
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with open(path) as f:
            before = f.read()
        try:
            with open(path, "w") as f:
                f.write(str(value))
            with open(path) as f:
                if int(f.read()) != value:
                    raise AssertionError("%s does not read back as %d" % (path, value))
        except OSError as error:
            raise AssertionError("this test sets %s and cannot: %s" % (path, error)) from error
        try:
            yield
            with open(path) as f:
                now = int(f.read())
            if now != value:
                raise AssertionError("%s changed to %d during the row" % (path, now))
        finally:
            with open(path, "w") as f:
                f.write(before)


def sticky_folder(folder, mode):
    """A sticky shared folder of root's (world-writable like /tmp, or writable by
    nobody's group), and a private folder beside it holding root's secret file."""
    shared = os.path.join(folder, "shared")
    os.mkdir(shared)
    os.chown(shared, 0, NOBODY)
    os.chmod(shared, mode)
    private = os.path.join(folder, "private")
    os.mkdir(private, 0o700)
    secret = os.path.join(private, "secret")
    write(secret, OLD)
    os.chmod(secret, 0o600)
    return shared, secret


class SharedFolderLinks(PathRows):
    """The kernel's protections of sticky shared folders apply to the outfile."""

    def test_protected_links_files_and_fifos(self):
        def link_of_another_user(mode):
            def setup(folder):
                shared, secret = sticky_folder(folder, mode)
                link = os.path.join(shared, "link")
                os.symlink(os.path.join("..", "private", "secret"), link)
                os.lchown(link, NOBODY, NOBODY)
                return link, [secret, link]
            return setup

        def file_of_another_user(mode):
            def setup(folder):
                shared, _ = sticky_folder(folder, mode)
                planted = os.path.join(shared, "planted")
                write(planted, OLD)
                os.chown(planted, NOBODY, NOBODY)
                os.chmod(planted, 0o666)
                return planted, [planted]
            return setup

        def fifo_of_another_user(mode):
            def setup(folder):
                shared, _ = sticky_folder(folder, mode)
                fifo = os.path.join(shared, "fifo")
                os.mkfifo(fifo, 0o666)
                os.chown(fifo, NOBODY, NOBODY)
                return fifo, [fifo]
            return setup

        kinds = {"protected_symlinks": link_of_another_user,
                 "protected_regular": file_of_another_user,
                 "protected_fifos": fifo_of_another_user}
        folders = {"world-writable": 0o1777, "group-writable": 0o1770}
        # setting, value, the sticky folder, the status of a plain write there. A
        # FIFO that the kernel lets through has no reader, and both writes would
        # wait for one for ever: those rows are left out.
        rows = [("protected_symlinks", 0, "world-writable", 0),
                ("protected_symlinks", 1, "world-writable", 1),
                ("protected_regular", 0, "world-writable", 0),
                ("protected_regular", 1, "world-writable", 1),
                ("protected_regular", 1, "group-writable", 0),
                ("protected_regular", 2, "world-writable", 1),
                ("protected_regular", 2, "group-writable", 1),
                ("protected_fifos", 1, "world-writable", 1),
                ("protected_fifos", 2, "world-writable", 1),
                ("protected_fifos", 2, "group-writable", 1)]
        for name, value, folder, status in rows:
            self.requests_before = len(self.peer.heads)
            with self.subTest(name, value=value, folder=folder), protection(name, value):
                self.assertEqual(self.compare(kinds[name](folders[folder])).returncode, status)

if __name__ == "__main__":
    unittest.main()
