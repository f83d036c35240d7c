"""Every kind of outfile ends as a plain write would leave it, only whole.

Each row builds its setup twice: one copy receives a plain write, open(O_WRONLY |
O_CREAT | O_TRUNC) and write by the same user in the same surroundings, the
other the download. The two must agree: bytes, mode, owner, ACL, inode flags,
extended attributes, the refusal line, and what is left in the folder. A name of
one of the process's own descriptors (/dev/stdout) is the exception: it is that
descriptor, so its twin is a program writing to the descriptor (cat).
The rows of an existing outfile's metadata (ACLs, capabilities, set-ID bits,
chattr flags, attributes) run on an ext4 image, which keeps every one of them.

The tests run as root: they mount file systems, give files to other users,
and run the program as another user where a row needs a right it lacks."""

import array
import fcntl
import hashlib
import os
import platform
import random
import signal
import socket
import stat
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import fixtures
import harness
from harness import NOBODY, read, write
from raw_peer import RawPeer, response, send
import servers

MiB = 1 << 20
BODY = random.Random(19).randbytes(4 * MiB)
OLD = b"old bytes of the outfile\n" * 100

# A plain write of standard input to the path in argv[1], failing as the
# program fails: "open <path>: <reason>".
PLAIN_WRITE = r"""
import os, sys
path = sys.argv[1]
data = sys.stdin.buffer.read()
try:
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOCTTY, 0o777)
except OSError as e:
    text = os.strerror(e.errno)
    sys.stdout.write("open %s: %s\n" % (path, text[0].lower() + text[1:]))
    sys.exit(1)
view = memoryview(data)
while view:
    view = view[os.write(fd, view):]
os.close(fd)
"""


def tool_output(argv, cwd):
    """What an inspecting tool says about a file (named relative to its folder),
    status included, so that a tool the file system does not support agrees too."""
    done = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout


def file_state(path):
    """Everything a write can change about the file at `path` and its folder."""
    folder, name = os.path.split(path)
    names = sorted(os.listdir(folder))
    if not os.path.lexists(path):
        return dict(names=names)
    if os.path.islink(path):
        # Only the link itself: following it may be what the kernel refuses.
        return dict(names=names, link=os.readlink(path), owner=os.lstat(path).st_uid)
    info = os.stat(path)
    state = dict(names=names, kind=stat.S_IFMT(info.st_mode), mode=stat.S_IMODE(info.st_mode),
                 owner=(info.st_uid, info.st_gid))
    if stat.S_ISREG(info.st_mode):
        data = read(path)
        tool = harness.require_tool
        # A digest, not the bytes: a failed comparison of megabytes takes minutes to show.
        state.update(
            size=len(data), sha256=hashlib.sha256(data).hexdigest(), head=data[:40],
            acl=tool_output([tool("getfacl"), "-n", "-c", "-p", "--", name], folder),
            flags=tool_output([tool("lsattr"), "-d", "--", name], folder),
            xattrs=tool_output([tool("getfattr"), "-h", "-d", "-m", "-", "--", name], folder),
            caps=tool_output([tool("getcap"), "--", name], folder))
    return state


class OutfileKindsBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = RawPeer([[send(response(200, body=BODY))]])

    @classmethod
    def tearDownClass(cls):
        cls.peer.stop()

    def setUp(self):
        self.dir = fixtures.scratch_folder(self, "zelt-kinds-",
                                           "mount file systems and switch users")
        # Readable for the user the unprivileged rows run as.
        self.home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(self.home, ".zelt"))
        with open(os.path.join(self.home, ".zelt", "credentials"), "w") as f:
            f.write(servers.credentials_text("AKIDZELTTEST", "zelt/secret", self.peer.url))
        os.chmod(self.home, 0o755)
        os.chmod(os.path.join(self.home, ".zelt"), 0o755)
        self.requests_before = len(self.peer.heads)
        self.traced = False

    def env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "HOME": self.home}
        if self.traced:
            env.update(fixtures.TRACED_ENV)
        return env

    def get_argv(self, outfile):
        return [harness.CLI, "get-object", "--bucket", "bucket", "--key", "k",
                "--outfile", outfile]

    def run_argv(self, argv, **kw):
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        kw.setdefault("timeout", 120)
        return subprocess.run(argv, env=self.env(), cwd=self.dir, **kw)

    def shell(self, script, *args, **kw):
        """Runs a shell script with $0 the program and $1... the arguments."""
        return self.run_argv(["sh", "-c", script, harness.CLI, *args], **kw)

    def place(self, name, under=None):
        path = tempfile.mkdtemp(prefix=name + "-", dir=under or self.dir)
        os.chmod(path, 0o755)
        return path

    def requests(self):
        return len(self.peer.heads) - self.requests_before

    def refusing(self, syscalls, error):
        """strace refusing `syscalls` with `error`, as a wrapper, and a check that
        the last run it wrapped met the refusal (read from strace's own record),
        so that the row did not test the ordinary path instead."""
        trace = tempfile.mktemp(prefix="strace-", dir=self.dir)
        wrapper = fixtures.strace(trace, "-e", "trace=" + syscalls,
                                  "-e", "inject=%s:error=%s" % (syscalls, error))

        def fired():
            fixtures.assert_traced(self, trace, r"= -1 %s .*\(INJECTED\)" % error,
                                   "strace never refused " + syscalls)
        return wrapper, fired


class DescriptorOutfiles(OutfileKindsBase):
    """Names of the program's own descriptors are written through them."""

    def test_redirections_of_the_shell_are_kept(self):
        body = os.path.join(self.dir, "body")
        write(body, BODY)
        rows = [
            # (what the twin's shell runs, the same with the download, what was there)
            ('cat "$1" >> "$2"', '"$0" get-object --bucket b --key k --outfile %s >> "$2"',
             b"earlier lines of the log\n"),
            ('{ echo head; cat "$1"; echo tail; } > "$2"',
             '{ echo head; "$0" get-object --bucket b --key k --outfile %s; echo tail; } > "$2"',
             OLD),
            ('{ echo head; cat "$1"; } 1<> "$2"',
             '{ echo head; "$0" get-object --bucket b --key k --outfile %s; } 1<> "$2"',
             b"x" * (len(BODY) + 100)),
        ]
        for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            for twin_script, download_script, before in rows:
                with self.subTest(outfile=name, script=download_script):
                    twin, got = (os.path.join(self.place(kind), "f")
                                 for kind in ("twin", "got"))
                    write(twin, before)
                    write(got, before)
                    self.assertEqual(self.shell(twin_script, body, twin).returncode, 0)
                    done = self.shell(download_script % name, "unused", got)
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                    self.assertEqual(file_state(got), file_state(twin))

    def test_socket_as_standard_output(self):
        ours, theirs = socket.socketpair()
        received = bytearray()

        def drain():
            while chunk := ours.recv(1 << 16):
                received.extend(chunk)
        reader = threading.Thread(target=drain)
        reader.start()
        done = self.run_argv(self.get_argv("/dev/stdout"), stdout=theirs)
        theirs.close()
        reader.join(timeout=60)
        ours.close()
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(bytes(received) == BODY)

    def test_non_blocking_pipe_keeps_its_flags(self):
        # The caller left its pipe non-blocking and reads slowly: the program
        # waits for room rather than failing, and leaves the flag as it was.
        read_end, write_end = os.pipe()
        flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
        fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        received = bytearray()

        def drain():
            while chunk := os.read(read_end, 4096):
                received.extend(chunk)
        reader = threading.Thread(target=drain)
        reader.start()
        done = self.run_argv(self.get_argv("/dev/stdout"), stdout=write_end)
        self.assertTrue(fcntl.fcntl(write_end, fcntl.F_GETFL) & os.O_NONBLOCK)
        os.close(write_end)
        reader.join(timeout=60)
        os.close(read_end)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(bytes(received) == BODY)

    def test_file_the_caller_opened_for_another_user(self):
        # Root opens a file in its private folder and runs the program as
        # nobody on it: nobody could not open the path, but may write the
        # descriptor it was given.
        body = os.path.join(self.dir, "body")
        write(body, BODY)
        twin, got = (os.path.join(self.place(kind), "f") for kind in ("twin", "got"))
        for path in (twin, got):
            os.chmod(os.path.dirname(path), 0o700)
        privileged = " ".join(harness.as_user())
        self.assertEqual(self.shell('%s cat "$1" > "$2"' % privileged, body, twin).returncode, 0)
        done = self.shell('%s "$0" get-object --bucket b --key k --outfile /dev/stdout > "$1"'
                          % privileged, got)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(file_state(got), file_state(twin))

    def test_descriptor_not_open_for_writing_fails_before_the_request(self):
        got = os.path.join(self.dir, "input")
        write(got, OLD)
        with open(got, "rb") as stdin:
            done = self.run_argv(self.get_argv("/dev/stdin"), stdin=stdin)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (1, b"open /dev/stdin: bad file descriptor\n", b""))
        self.assertEqual(self.requests(), 0)
        self.assertEqual(read(got), OLD)


class StreamOutfiles(OutfileKindsBase):
    """Pipes, FIFOs and devices: the body waits in TMPDIR, and a write that can
    wait for ever leaves the run stoppable."""

    def small_tmpfs(self, name):
        return fixtures.tmpfs(self.addCleanup, self.place(name), "1m", mode=0o755)

    def test_body_waits_in_tmpdir_not_beside_a_fifo_or_device(self):
        # Each lies in a 1 MiB file system, smaller than the body.
        for kind in ("fifo", "null device"):
            with self.subTest(kind):
                twin, got = (os.path.join(self.small_tmpfs(kind + side), "out")
                             for side in (" twin", " got"))
                received = {}
                readers = []
                for path in (twin, got):
                    if kind == "fifo":
                        os.mkfifo(path, 0o644)

                        def drain(path=path):
                            received[path] = read(path)
                        readers.append(threading.Thread(target=drain))
                        readers[-1].start()
                    else:
                        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
                plain = self.run_argv(["python3", "-c", PLAIN_WRITE, twin], input=BODY)
                done = self.run_argv(self.get_argv(got))
                for reader in readers:
                    reader.join(timeout=60)
                self.assertEqual((plain.returncode, plain.stdout), (0, b""))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                if kind == "fifo":
                    self.assertTrue(received[got] == BODY == received[twin])
                self.assertEqual(file_state(got), file_state(twin))

    def test_reader_that_never_drains_leaves_the_run_stoppable(self):
        # The reader opens the FIFO (or holds the pipe) and never reads: once the
        # pipe is full the write blocks, and SIGTERM must end the run there.
        write_call = {"x86_64": 1, "aarch64": 64}.get(platform.machine())
        if write_call is None:
            self.fail("the number of the write call on %s is not known" % platform.machine())

        def blocked_in_write(pid, reader):
            """The pipe is full and the program waits inside write(2)."""
            waiting = array.array("i", [0])
            fcntl.ioctl(reader, termios.FIONREAD, waiting)
            if waiting[0] != fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ):
                return False
            with open("/proc/%d/syscall" % pid) as f:
                return f.read().split()[0] == str(write_call)

        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        fifo_reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, fifo_reader)
        stalled_pipe_r, stalled_pipe_w = os.pipe()
        self.addCleanup(os.close, stalled_pipe_r)
        for outfile, stdout, reader in ((fifo, subprocess.PIPE, fifo_reader),
                                        ("/dev/stdout", stalled_pipe_w, stalled_pipe_r)):
            with self.subTest(outfile):
                child = subprocess.Popen(self.get_argv(outfile), env=self.env(), cwd=self.dir,
                                         stdout=stdout, stderr=subprocess.PIPE)
                self.addCleanup(child.wait)
                self.addCleanup(child.kill)
                deadline = time.monotonic() + 60
                while not blocked_in_write(child.pid, reader):
                    if child.poll() is not None or time.monotonic() > deadline:
                        self.fail("the write never blocked on the full pipe")
                    time.sleep(0.002)
                child.terminate()
                try:
                    _, stderr = child.communicate(timeout=20)
                except subprocess.TimeoutExpired:
                    self.fail("SIGTERM was held while the write waited")
                self.assertEqual((child.returncode, stderr), (-signal.SIGTERM, b""))
        os.close(stalled_pipe_w)


class PathRows(OutfileKindsBase):
    """Runs a plain write and the download on two copies of one setup."""

    def compare(self, setup, wrapper=(), as_nobody=False, under=None):
        """`setup(folder)` builds the row in an empty folder (made in `under`, or
        in the test's own) and returns the outfile and the paths whose state the
        row compares."""
        sides = {}
        for side in ("twin", "got"):
            folder = self.place(side, under)
            sides[side] = (folder,) + tuple(setup(folder))
        prefix = list(wrapper) + (harness.as_user() if as_nobody else [])
        twin_folder, twin, twin_inspected = sides["twin"]
        got_folder, got, got_inspected = sides["got"]
        plain = self.run_argv(prefix + ["python3", "-c", PLAIN_WRITE, twin], input=BODY)
        done = self.run_argv(prefix + self.get_argv(got))
        self.assertEqual(done.stderr, b"")
        expected_line = plain.stdout.decode().replace(twin_folder, got_folder)
        self.assertEqual((done.returncode, done.stdout.decode()), (plain.returncode, expected_line))
        if plain.returncode != 0:
            self.assertEqual(self.requests(), 0, "refused, but only after the request")
        for twin_path, got_path in zip(twin_inspected, got_inspected):
            with self.subTest(inspected=os.path.relpath(got_path, got_folder)):
                self.assertEqual(file_state(got_path), file_state(twin_path))
        return done


class RunningProgram(PathRows):
    """The kernel refuses to write a program that runs (ETXTBSY)."""

    def test_running_program(self):
        def setup(folder):
            program = os.path.join(folder, "program")
            with open(harness.require_tool("sleep"), "rb") as source:
                write(program, source.read())
            os.chmod(program, 0o755)
            running = subprocess.Popen([program, "300"])
            self.addCleanup(running.wait)
            self.addCleanup(running.kill)
            exe = "/proc/%d/exe" % running.pid
            while running.poll() is None and os.readlink(exe) != program:
                time.sleep(0.01)
            return program, [program]
        self.assertEqual(self.compare(setup).returncode, 1)


class ProcPaths(PathRows):
    """Paths under /proc that are no descriptor are ordinary paths."""

    def test_paths_through_proc(self):
        def through(prefix_of, existing):
            def setup(folder):
                outfile = os.path.join(folder, "f")
                if existing:
                    write(outfile, OLD)
                    os.chmod(outfile, 0o640)
                return prefix_of(outfile), [outfile]
            return setup

        for label, prefix_of in (
                ("/proc/self/cwd", lambda p: "/proc/self/cwd/" + os.path.relpath(p, self.dir)),
                ("/proc/self/root", lambda p: "/proc/self/root" + p)):
            for existing in (False, True):
                with self.subTest(label, existing=existing):
                    self.assertEqual(self.compare(through(prefix_of, existing)).returncode, 0)


class Places(PathRows):
    """Mount points, append-only folders, no /proc, and paths near PATH_MAX."""

    def mount_ext2(self, folder):
        return fixtures.loop_image(self.addCleanup, os.path.join(folder, "volume"), "ext2",
                                   16 * MiB)

    def test_bind_mounted_outfile(self):
        def setup(folder):
            outfile = os.path.join(folder, "hosts")
            source = os.path.join(folder, "source")
            write(outfile, OLD)
            write(source, OLD + b"bound over\n")
            subprocess.run([harness.require_tool("mount"), "--bind", source, outfile],
                           check=True)
            self.addCleanup(subprocess.run, [harness.require_tool("umount"), outfile],
                            check=True)
            return outfile, [outfile, source]
        self.assertEqual(self.compare(setup).returncode, 0)

    def test_append_only_folder(self):
        for existing in (True, False):
            def setup(folder):
                inner = os.path.join(self.mount_ext2(folder), "logs")
                os.mkdir(inner)
                outfile = os.path.join(inner, "f")
                if existing:
                    write(outfile, OLD)
                subprocess.run([harness.require_tool("chattr"), "+a", inner], check=True)
                self.addCleanup(subprocess.run, [harness.require_tool("chattr"), "-a", inner])
                return outfile, [outfile]
            with self.subTest(existing=existing):
                self.assertEqual(self.compare(setup).returncode, 0)

    def without_proc(self):
        """A wrapper that runs its command with an empty /proc."""
        if os.environ.get("ZELT_SANITIZED"):
            # The sanitizers' runtime reads /proc at exit (even with leak checks
            # off) and fails the run without it; the normal build runs these rows.
            self.skipTest("the sanitizer runtime cannot run without /proc")
        return [harness.require_tool("unshare"), "-m", "sh", "-c",
                'mount -t tmpfs none /proc && exec "$@"', "sh"]

    def test_without_proc(self):
        without_proc = self.without_proc()
        for existing in (True, False):
            def setup(folder):
                outfile = os.path.join(folder, "f")
                if existing:
                    write(outfile, OLD)
                    os.chmod(outfile, 0o604)
                return outfile, [outfile]
            with self.subTest("no /proc", existing=existing):
                self.assertEqual(self.compare(setup, wrapper=without_proc).returncode, 0)
            # The kernel may refuse to link a descriptor without /proc (as Debian's
            # asks for CAP_DAC_READ_SEARCH); strace stands in for such a kernel.
            refused_link, fired = self.refusing("linkat", "ENOENT")
            with self.subTest("no /proc, no linkat", existing=existing):
                done = self.compare(setup, wrapper=refused_link + without_proc)
                self.assertEqual(done.returncode, 0)
                fired()

    def test_append_only_folder_without_a_way_to_name_a_new_file(self):
        # Neither /proc nor the kernel can name an unnamed file, and a named
        # temporary file could never be removed from the folder again: the run
        # fails before the request rather than after the download.
        without_proc = self.without_proc()
        inner = os.path.join(self.mount_ext2(self.place("got")), "logs")
        os.mkdir(inner)
        subprocess.run([harness.require_tool("chattr"), "+a", inner], check=True)
        self.addCleanup(subprocess.run, [harness.require_tool("chattr"), "-a", inner])
        refused_link, fired = self.refusing("linkat", "ENOENT")
        outfile = os.path.join(inner, "f")
        done = self.run_argv(refused_link + without_proc + self.get_argv(outfile))
        fired()
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                         (1, "open %s: no /proc to name a new file by, in an append-only "
                             "folder\n" % outfile, b""))
        self.assertEqual(self.requests(), 0)
        self.assertEqual(os.listdir(inner), [])

    def test_rename_refused_at_the_end_goes_in_place(self):
        # A place that refuses the rename only when it is tried (EBUSY, EPERM,
        # EXDEV; strace stands in for it) gets the body in place, and the
        # temporary name is removed again.
        self.traced = True
        for error in ("EBUSY", "EPERM", "EXDEV"):
            def setup(folder):
                outfile = os.path.join(folder, "f")
                write(outfile, OLD)
                os.chmod(outfile, 0o640)
                return outfile, [outfile]
            refused, fired = self.refusing("rename,renameat,renameat2", error)
            with self.subTest(error):
                self.assertEqual(self.compare(setup, wrapper=refused).returncode, 0)
                fired()

    def test_path_near_path_max(self):
        # The folder's path is 4,080 bytes: the outfile's still fits PATH_MAX, a
        # temporary name beside it would not.
        for existing in (True, False):
            def setup(folder):
                deep = folder
                while len(deep) < 4080:
                    deep = os.path.join(deep, "d" * min(200, 4080 - len(deep) - 1))
                os.makedirs(deep)
                outfile = os.path.join(deep, "f")
                if existing:
                    write(outfile, OLD)
                return outfile, [outfile]
            with self.subTest(existing=existing):
                self.assertEqual(self.compare(setup).returncode, 0)


def run_tool(*argv, cwd=None):
    """Runs an outside tool that sets a row up, as root."""
    subprocess.run([harness.require_tool(argv[0]), *argv[1:]], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)


def old_file(folder, mode, owner=(0, 0), attributes=None):
    """The existing outfile: old bytes, then its owner and mode (in that order,
    since a change of owner clears set-user-ID), then its attributes."""
    path = os.path.join(folder, "out")
    write(path, OLD)
    os.chown(path, *owner)
    os.chmod(path, mode)
    for name, value in (attributes or {}).items():
        os.setxattr(path, name, value)
    return path


def nobody_folder(folder):
    os.chown(folder, NOBODY, NOBODY)


# Each row: a name, the user who writes (and so whose rights decide the way), how
# the folder and the outfile are made (given the row copy's folder), and the
# status both writes end with.
METADATA_ROWS = [
    dict(name="no ACL, in a folder with a default ACL", user="root",
         setup=lambda d: (old_file(d, 0o600, attributes={"user.note": b"kept"}),
                          run_tool("setfacl", "-d", "-m", "u::rwx,g::rx,o::-,u:%d:rw" % NOBODY,
                                   d))),
    dict(name="an ACL of its own, in a folder with another default ACL", user="root",
         setup=lambda d: (run_tool("setfacl", "-d", "-m", "u:4242:rwx", d),
                          old_file(d, 0o640),
                          run_tool("setfacl", "-m", "u:%d:r,g:4343:rw" % NOBODY, "out", cwd=d))),
    dict(name="a capability, written by root", user="root",
         setup=lambda d: (old_file(d, 0o755),
                          run_tool("setcap", "cap_net_bind_service=ep", "out", cwd=d))),
    dict(name="a capability on nobody's own file, written by nobody", user="nobody",
         setup=lambda d: (nobody_folder(d), old_file(d, 0o755, (NOBODY, NOBODY)),
                          run_tool("setcap", "cap_net_bind_service=ep", "out", cwd=d))),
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
         setup=lambda d: (old_file(d, 0o644), run_tool("chattr", "+A", "+d", "out", cwd=d))),
    dict(name="chattr +A +d on the folder, which new files inherit, none on the file",
         user="root",
         setup=lambda d: (old_file(d, 0o644), run_tool("chattr", "+A", "+d", d))),
    dict(name="chattr +d on nobody's own file, written by nobody", user="nobody",
         setup=lambda d: (nobody_folder(d), old_file(d, 0o644, (NOBODY, NOBODY)),
                          run_tool("chattr", "+d", "out", cwd=d))),
    dict(name="a security attribute nobody may read but not set, written by nobody",
         user="nobody",
         setup=lambda d: (nobody_folder(d),
                          old_file(d, 0o644, (NOBODY, NOBODY),
                                   attributes={"security.zelt": b"label"}))),
    dict(name="a trusted attribute, written by root", user="root",
         setup=lambda d: old_file(d, 0o644, attributes={"trusted.zelt": b"kept by root"})),
    # A replace as nobody could not give the new file root's owner, or could not
    # add a name to the folder: in place, keeping the owner, as a write does.
    dict(name="root's 0666 file in a folder anyone may write, written by nobody",
         user="nobody", setup=lambda d: (os.chmod(d, 0o777), old_file(d, 0o666))),
    dict(name="root's 0666 file in root's 0755 folder, written by nobody",
         user="nobody", setup=lambda d: old_file(d, 0o666)),
    # Refused before the request, with the line the write gives.
    dict(name="root's 0644 file, written by nobody", user="nobody",
         setup=lambda d: old_file(d, 0o644), status=1),
    dict(name="a new file in root's 0755 folder, written by nobody",
         user="nobody", setup=lambda d: None, status=1),
]


class Metadata(PathRows):
    """On an ext4 image, which keeps ACLs, attributes and chattr flags, an
    outfile ends with the metadata the plain write leaves: each row runs both as
    its user, root or nobody (for whom a right the process lacks decides)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        base = tempfile.mkdtemp(prefix="zelt-ext4-")
        os.chmod(base, 0o755)
        cls.addClassCleanup(subprocess.run, ["rm", "-rf", "--one-file-system", base])
        # Sparse: every row leaves two copies of the body on it.
        cls.volume = fixtures.loop_image(cls.addClassCleanup, os.path.join(base, "volume"),
                                         "ext4", 512 * MiB)
        os.chmod(cls.volume, 0o755)

    def test_outfile_metadata_matches_a_plain_write(self):
        for row in METADATA_ROWS:
            def setup(folder, row=row):
                row["setup"](folder)
                outfile = os.path.join(folder, "out")
                return outfile, [outfile]
            with self.subTest(row=row["name"]):
                self.requests_before = len(self.peer.heads)
                done = self.compare(setup, as_nobody=row["user"] == "nobody", under=self.volume)
                self.assertEqual(done.returncode, row.get("status", 0))

    def test_metadata_that_cannot_be_set_goes_in_place(self):
        # Root may give a new file every right of nobody's file, so the check
        # chooses a replace; then the system refuses one step (strace stands in
        # for a file system that does), and the body goes into the old inode,
        # which keeps the owner, the attribute and the mode.
        self.traced = True
        for call in ("fchown", "fsetxattr", "fchmod"):
            inodes = {}

            def setup(folder):
                outfile = os.path.join(folder, "f")
                write(outfile, OLD)
                os.chown(outfile, NOBODY, NOBODY)
                os.chmod(outfile, 0o640)
                os.setxattr(outfile, "user.note", b"kept")
                inodes[folder] = os.stat(outfile).st_ino
                return outfile, [outfile]
            refused, fired = self.refusing(call, "EPERM")
            with self.subTest(call):
                done = self.compare(setup, wrapper=refused, under=self.volume)
                self.assertEqual(done.returncode, 0)
                fired()
                got = [folder for folder in inodes if os.path.basename(folder).startswith("got-")]
                self.assertEqual(os.stat(os.path.join(got[0], "f")).st_ino, inodes[got[0]],
                                 "replaced, not written in place")

if __name__ == "__main__":
    unittest.main()
