"""Every kind of outfile ends as a plain write would leave it, only whole.

Each row builds its setup twice: one copy receives a plain write, open(O_WRONLY |
O_CREAT | O_TRUNC) and write by the same user in the same surroundings, the
other the download. The two must agree: bytes, mode, owner, ACL, inode flags,
extended attributes, the refusal line, and what is left in the folder. A name of
one of the process's own descriptors (/dev/stdout) is the exception: it is that
descriptor, so its twin is a program writing to the descriptor (cat).

The tests run as root: they mount file systems, change global link protections,
and run the program as another user where a row needs a right it lacks."""

import contextlib
import fcntl
import hashlib
import os
import random
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import read, write
from raw_peer import RawPeer, response, send
import servers

KiB = 1 << 10
MiB = 1 << 20
BODY = random.Random(19).randbytes(4 * MiB)
OLD = b"old bytes of the outfile\n" * 100
NOBODY = 65534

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

AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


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
            acl=tool_output([tool("getfacl"), "-c", "-p", "--", name], folder),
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
        if os.geteuid() != 0:
            self.fail("these tests mount file systems and switch users, so they run as root")
        self.dir = tempfile.mkdtemp(prefix="zelt-kinds-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(subprocess.run, ["rm", "-rf", "--one-file-system", self.dir])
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
            # The leak checker stops the process with ptrace at its exit, which a
            # process that strace already traces cannot allow.
            env["ASAN_OPTIONS"] = "detect_leaks=0"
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

    def place(self, name):
        path = tempfile.mkdtemp(prefix=name + "-", dir=self.dir)
        os.chmod(path, 0o755)
        return path

    def requests(self):
        return len(self.peer.heads) - self.requests_before

    def refusing(self, syscalls, error):
        """strace refusing `syscalls` with `error`, as a wrapper, and a check that
        the last run it wrapped met the refusal (read from strace's own record),
        so that the row did not test the ordinary path instead."""
        trace = tempfile.mktemp(prefix="strace-", dir=self.dir)
        wrapper = [harness.require_tool("strace"), "-f", "-qq", "-o", trace,
                   "-e", "trace=" + syscalls, "-e", "inject=%s:error=%s" % (syscalls, error)]

        def fired():
            with open(trace) as f:
                record = f.read()
            self.assertRegex(record, r"= -1 %s .*\(INJECTED\)" % error,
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
        privileged = " ".join(AS_NOBODY)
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
        volume = self.place(name)
        subprocess.run([harness.require_tool("mount"), "-t", "tmpfs", "-o", "size=1m,mode=0755",
                        "tmpfs", volume], check=True)
        self.addCleanup(subprocess.run, [harness.require_tool("umount"), volume], check=True)
        return volume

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
        # The reader opens the FIFO (or holds the pipe) and never reads: the
        # write blocks, and SIGTERM from `timeout` must end the run rather than
        # wait for the SIGKILL that follows it.
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        holder = subprocess.Popen(["sh", "-c", 'exec 3< "$0"; exec sleep 300', fifo])
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        stalled_pipe_r, stalled_pipe_w = os.pipe()
        self.addCleanup(os.close, stalled_pipe_r)
        stop = [harness.require_tool("timeout"), "-k", "20", "2"]
        for outfile, stdout in ((fifo, subprocess.PIPE), ("/dev/stdout", stalled_pipe_w)):
            with self.subTest(outfile):
                done = self.run_argv(stop + self.get_argv(outfile), stdout=stdout)
                self.assertEqual(done.returncode, 124, "SIGTERM was held; SIGKILL ended the run")
        os.close(stalled_pipe_w)


class PathRows(OutfileKindsBase):
    """Runs a plain write and the download on two copies of one setup."""

    def compare(self, setup, wrapper=(), as_nobody=False):
        """`setup(folder)` builds the row in an empty folder and returns the
        outfile and the paths whose state the row compares."""
        sides = {}
        for side in ("twin", "got"):
            folder = self.place(side)
            sides[side] = (folder,) + tuple(setup(folder))
        prefix = list(wrapper) + (AS_NOBODY if as_nobody else [])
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


@contextlib.contextmanager
def protection(name, value):
    """Sets the kernel's link protection `name` (global, so the test runs alone)
    for the block, and restores it."""
    path = "/proc/sys/fs/" + name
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
    finally:
        with open(path, "w") as f:
            f.write(before)


def sticky_folder(folder):
    """A world-writable sticky folder like /tmp, and a private folder beside it
    holding root's secret file."""
    shared = os.path.join(folder, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    private = os.path.join(folder, "private")
    os.mkdir(private, 0o700)
    secret = os.path.join(private, "secret")
    write(secret, OLD)
    os.chmod(secret, 0o600)
    return shared, secret


class SharedFolderLinks(PathRows):
    """The kernel's protections of sticky shared folders apply to the outfile."""

    def test_protected_links_files_and_fifos(self):
        def link_of_another_user(folder):
            shared, secret = sticky_folder(folder)
            link = os.path.join(shared, "link")
            os.symlink(os.path.join("..", "private", "secret"), link)
            os.lchown(link, NOBODY, NOBODY)
            return link, [secret, link]

        def file_of_another_user(folder):
            shared, secret = sticky_folder(folder)
            planted = os.path.join(shared, "planted")
            write(planted, OLD)
            os.chown(planted, NOBODY, NOBODY)
            os.chmod(planted, 0o666)
            return planted, [planted]

        def fifo_of_another_user(folder):
            shared, secret = sticky_folder(folder)
            fifo = os.path.join(shared, "fifo")
            os.mkfifo(fifo, 0o666)
            os.chown(fifo, NOBODY, NOBODY)
            return fifo, [fifo]

        rows = [("protected_symlinks", link_of_another_user),
                ("protected_regular", file_of_another_user),
                ("protected_fifos", fifo_of_another_user)]
        for name, setup in rows:
            with self.subTest(name), protection(name, 1):
                done = self.compare(setup)
                self.assertEqual(done.returncode, 1)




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
        image = os.path.join(folder, "ext2.img")
        volume = os.path.join(folder, "volume")
        os.mkdir(volume)
        with open(image, "wb") as f:
            f.truncate(16 * MiB)
        subprocess.run([harness.require_tool("mkfs.ext2"), "-q", "-F", image], check=True)
        subprocess.run([harness.require_tool("mount"), "-o", "loop", image, volume], check=True)
        self.addCleanup(subprocess.run, [harness.require_tool("umount"), volume], check=True)
        return volume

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


class WithoutRights(PathRows):
    """Rows whose way depends on a right the process lacks run as nobody: a
    replace that cannot give the new file the old owner, or a folder nobody may
    add a name to, goes in place and keeps the owner, as a write does."""

    def test_in_place_where_a_replace_would_need_a_right(self):
        def file_of_root(folder_mode):
            def setup(folder):
                os.chmod(folder, folder_mode)
                outfile = os.path.join(folder, "f")
                write(outfile, OLD)
                os.chmod(outfile, 0o666)
                return outfile, [outfile]
            return setup

        for label, folder_mode in (("owner it cannot set", 0o777),
                                   ("folder it cannot write", 0o755)):
            with self.subTest(label):
                self.assertEqual(self.compare(file_of_root(folder_mode), as_nobody=True)
                                 .returncode, 0)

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
                self.assertEqual(self.compare(setup, wrapper=refused).returncode, 0)
                fired()
                got = [folder for folder in inodes if os.path.basename(folder).startswith("got-")]
                self.assertEqual(os.stat(os.path.join(got[0], "f")).st_ino, inodes[got[0]],
                                 "replaced, not written in place")

    def test_new_file_in_a_folder_it_cannot_write(self):
        def setup(folder):
            return os.path.join(folder, "f"), [os.path.join(folder, "f")]
        self.assertEqual(self.compare(setup, as_nobody=True).returncode, 1)


if __name__ == "__main__":
    unittest.main()
