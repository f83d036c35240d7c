"""Fixtures of the tests that run as root: file systems of their own (a loop
image, a loop device, a tmpfs, a ramfs) and their free space, and strace as a
wrapper whose own record shows that what it injected did fire. (A command run
as another user: harness.as_user.)"""

import os
import random
import re
import subprocess
import tempfile

from harness import require_tool, write

# The leak checker of a sanitized build stops the process with ptrace at its
# exit, which a process that strace already traces cannot allow.
TRACED_ENV = {"ASAN_OPTIONS": "detect_leaks=0"}


def scratch_folder(test, prefix, why):
    """A folder of the test's own that other users may pass through, removed
    with what it holds (not what is mounted there) when the test ends. The test
    fails unless it runs as root, for the reason `why` gives."""
    if os.geteuid() != 0:
        test.fail("these tests %s, so they run as root" % why)
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o755)
    test.addCleanup(subprocess.run, ["rm", "-rf", "--one-file-system", folder])
    return folder


def tmpfs(cleanup, volume, size, mode=None, read_only=False):
    """A tmpfs of `size` (as mount takes it: "1m") mounted on the existing folder
    `volume` until `cleanup` (a test's addCleanup) runs."""
    options = ("ro," if read_only else "") + "size=%s" % size + (
        "" if mode is None else ",mode=%o" % mode)
    return _mount(cleanup, ["-t", "tmpfs", "-o", options, "tmpfs"], volume)


def ramfs(cleanup, volume):
    """A ramfs, which counts no blocks and has no bound, mounted on the existing
    folder `volume` until `cleanup` runs."""
    return _mount(cleanup, ["-t", "ramfs", "ramfs"], volume)


def loop_image(cleanup, volume, kind, size, exact=False):
    """A new file system of `kind` (ext2, which cannot reserve space; ext4, which
    keeps ACLs, attributes and chattr flags) in an image of `size` bytes beside
    `volume`, mounted there until `cleanup` runs. `exact` makes its free space
    count to the KiB: blocks of 1 KiB and none kept back for root."""
    image = volume + ".img"
    with open(image, "wb") as f:
        f.truncate(size)
    blocks = ["-b", "1024", "-m", "0"] if exact else []
    subprocess.run([require_tool("mkfs." + kind), "-q", "-F", *blocks, image], check=True)
    os.makedirs(volume, exist_ok=True)
    return _mount(cleanup, ["-o", "loop", image], volume)


def loop_device(cleanup, image, read_only=False):
    """A block device over the file `image`, detached when `cleanup` runs."""
    losetup = require_tool("losetup")
    device = subprocess.run([losetup, "--find", "--show", *(["--read-only"] if read_only else []),
                             image], check=True, stdout=subprocess.PIPE, text=True,
                            timeout=60).stdout.strip()
    cleanup(subprocess.run, [losetup, "--detach", device], check=True, timeout=60)
    return device


def free_bytes(path):
    """The bytes that a write may still take on the file system of `path`."""
    info = os.statvfs(path)
    return info.f_bavail * info.f_frsize


def leave_free(volume, free):
    """Fills the file system mounted on `volume` with the file "filler" until
    `free` bytes stay free."""
    write(os.path.join(volume, "filler"), b"f" * (free_bytes(volume) - free))


def old_bytes(seed, size):
    """The old bytes of a file that a failed write must leave: `size` bytes and
    ten more of a pattern that `seed` fixes. Not a whole number of blocks, so
    that a failure line appended to them needs no block of its own."""
    return random.Random(seed).randbytes(size + 10)


def assert_room_given_back(test, path, free_before):
    """The file system of `path` has `free_before` bytes free again after a
    reservation failed there, but for a block of the extent tree the reservation
    grew, which ext4 may keep."""
    test.assertGreaterEqual(free_bytes(path), free_before - 16 * 1024,
                            "the failed reservation was not given back")


def _mount(cleanup, options, volume):
    subprocess.run([require_tool("mount"), *options, volume], check=True)
    cleanup(subprocess.run, [require_tool("umount"), volume], check=True)
    return volume


def strace(trace, *options):
    """strace as a wrapper of the command after it, following its threads and
    children, its record going to the file `trace`; run the command with
    TRACED_ENV."""
    return [require_tool("strace"), "-f", "-qq", "-o", trace, *options]


def assert_traced(test, trace, pattern, message):
    """strace's record in `trace` has a line matching `pattern` (a fault it
    injected, a call it held), so that the row tested the path it names and not
    the ordinary one."""
    with open(trace, encoding="utf-8", errors="replace") as f:
        record = f.read()
    test.assertTrue(re.search(pattern, record, re.MULTILINE),
                    "%s (%s); the record ends:\n%s" % (message, pattern, record[-2000:]))
