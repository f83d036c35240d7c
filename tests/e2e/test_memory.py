"""Memory stays bounded whatever the size of an input or a response: each case is
one whole run against the hostile peer, measured as the peak resident set of the
process, under an address-space limit so that a regression fails the test rather
than exhausting the machine. Uploads from a pipe wait in an unnamed file in
TMPDIR; responses wait in one until they are whole; a listing is held in memory,
but no more than 16 MiB of it."""

import base64
import gzip
import hashlib
import os
import random
import resource
import shutil
import subprocess
import tempfile
import threading
import unittest

import fixtures
from harness import CliTestCase, require_tool
from raw_peer import DRAIN, RawPeer, repeat, response, send
import servers

MiB = 1 << 20
GiB = 1 << 30
SANITIZED = bool(os.environ.get("ZELT_SANITIZED"))
# Far above what any case needs (about 25 MiB of address space at rest, some
# 80 MiB for the largest listing), far below what a body held whole would take.
ADDRESS_SPACE_LIMIT = 256 * MiB
LISTING_LIMIT = 16 * MiB
# The streams matter for their peak, which is not read under the sanitizers:
# there they are cut to sizes that still pass every step (a bomb that decodes
# past the listing's limit, a response past the spool's buffer).
STREAM = 64 * MiB if SANITIZED else GiB
RESPONSE = 32 * MiB if SANITIZED else 512 * MiB
TOO_LARGE = b"read listing: answer larger than 16 MiB\n"

BLOCK = random.Random(12).randbytes(MiB)


def gzip_bomb(size):
    """A gzip body of about size / 1000 bytes that decodes to size zero bytes (a
    multiple of 64 MiB): a series of members, which the format allows."""
    member = gzip.compress(bytes(64 * MiB), compresslevel=9)
    return member * (size // (64 * MiB))


def head(status, length, headers=()):
    """The head of a response whose body follows in steps of its own."""
    return send(response(status, list(headers) + [("Content-Length", str(length))]))


def printed(size, block):
    """(size, MD5) of what a run prints for a response of size bytes made of block
    over and over: the response and a line feed."""
    digest = hashlib.md5()
    for _ in range(size // len(block)):
        digest.update(block)
    digest.update(b"\n")
    return size + 1, digest.hexdigest()


def listing(size):
    """A listing shaped like a real one, padded with blanks to exactly size bytes."""
    entry = ("<Contents><Key>photos/2024/img_%06d.jpg</Key>"
             "<LastModified>2024-05-01T12:34:56.000Z</LastModified>"
             "<ETag>&quot;%032x&quot;</ETag><Size>%d</Size>"
             "<StorageClass>STANDARD</StorageClass></Contents>")
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult><Name>b</Name>']
    total = len(parts[0]) + len("</ListBucketResult>")
    index = 0
    while True:
        text = entry % (index, index * 7919, index * 31)
        if total + len(text) > size:
            break
        parts.append(text)
        total += len(text)
        index += 1
    parts.append("</ListBucketResult>")
    return ("".join(parts) + " " * (size - total)).encode()


# The peaks docs/robustness.md gives for these cases, printed beside each
# measured one so that a figure drifting towards its bound shows long before the
# bound (what the README promises) fails the test.
DOCUMENTED_PEAK = {
    "1 GiB upload from a pipe": 13,
    "1 GiB gzip bomb to delete-object": 14,
    "1 GiB gzip bomb to list-objects": 29,
    "512 MiB response to put-object": 15,
    "512 MiB response to a redirected put-object": 15,
    "listing one byte over 16 MiB": 29,
    "65 KB gzip holding a 64 MiB listing": 29,
    "largest accepted listing, 16 MiB": 44,
}


class Output:
    """What a run wrote on standard output, kept in a file: its size and MD5, and
    its bytes when it is small."""

    def __init__(self, path):
        self.size = os.path.getsize(path)
        digest = hashlib.md5()
        with open(path, "rb") as f:
            self.start = f.read(4096)
            f.seek(0)
            while chunk := f.read(4 * MiB):
                digest.update(chunk)
        self.md5 = digest.hexdigest()


class MemoryTest(CliTestCase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zelt-memory-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.tmpdir = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmpdir)

    def peer(self, *scripts):
        peer = RawPeer(list(scripts))
        self.addCleanup(peer.stop)
        # A credentials file replaced by a link to a device is a file again.
        credentials = os.path.join(self.home.path, ".zelt", "credentials")
        if os.path.islink(credentials):
            os.unlink(credentials)
        servers.write_credentials(self.home.path, "AKIDZELTTEST", "zelt/secret+key", peer.url)
        return peer

    def small_tmpfs(self, size):
        if os.geteuid() != 0:
            self.fail("this test mounts a small tmpfs and so needs to run as root")
        return fixtures.tmpfs(self.addCleanup,
                              tempfile.mkdtemp(prefix="zelt-tmpdir-", dir=self.dir), size)

    def run_measured(self, args, env=None, feed=None, address_space=ADDRESS_SPACE_LIMIT,
                     file_size=None):
        """Runs zelt-cli under /usr/bin/time and the address-space limit (and a
        file size limit when given), with standard output in a file and standard
        input from feed(pipe) when given. Returns (status, Output, peak RSS in MiB)."""
        time_tool = require_tool("/usr/bin/time")
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
                    "HOME": self.home.path, "TMPDIR": self.tmpdir}
        full_env.update(env or {})
        report = os.path.join(self.dir, "rss")
        stdout_path = os.path.join(self.dir, "stdout")

        def limit():
            # The sanitizers reserve terabytes of address space for themselves.
            if not SANITIZED:
                resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
            if file_size:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

        # The peak is that of zelt-cli alone: /usr/bin/time measures its child.
        stderr_path = os.path.join(self.dir, "stderr")
        with open(stdout_path, "wb") as stdout, open(stderr_path, "wb") as stderr:
            process = subprocess.Popen(
                [time_tool, "-o", report, "-f", "%M", os.environ["ZELT_CLI"]] + args,
                env=full_env, stdout=stdout, stderr=stderr,
                stdin=subprocess.PIPE if feed else subprocess.DEVNULL, preexec_fn=limit)
            if feed:
                feeder = threading.Thread(target=feed, args=(process.stdin,), daemon=True)
                feeder.start()
            process.wait(timeout=600)
            if feed:
                feeder.join(timeout=60)
        with open(stderr_path, "rb") as f:
            self.assertEqual(f.read(), b"")
        with open(report) as f:
            peak = int(f.read().split()[-1]) / 1024
        output = Output(stdout_path)
        for path in (stdout_path, stderr_path, report):
            os.unlink(path)
        return process.returncode, output, peak

    def test_peak_memory_stays_bounded(self):
        upload = os.path.join(self.dir, "small upload")
        with open(upload, "wb") as f:
            f.write(b"a small upload")
        put = ["put-object", "--bucket", "b", "--key", "k", "--body", upload]
        delete = ["delete-object", "--bucket", "b", "--key", "k"]
        list_objects = ["list-objects", "--bucket", "b"]
        bomb = gzip_bomb(STREAM)
        self.assertLess(len(bomb), STREAM / 900)
        gzip_headers = [("Content-Encoding", "gzip")]
        large_response = [head(200, RESPONSE), repeat(BLOCK, RESPONSE // MiB)]
        pipe_md5 = hashlib.md5()

        def feed_pipe(pipe):
            with pipe:
                for _ in range(STREAM // MiB):
                    pipe.write(BLOCK)
                    pipe_md5.update(BLOCK)

        packed_listing = gzip.compress(b"<ListBucketResult><Name>" + b"n" * (64 * MiB)
                                       + b"</Name></ListBucketResult>", compresslevel=9)
        self.assertLess(len(packed_listing), 70_000)

        # name, arguments, scripts of the peer, standard input, status,
        # (size, MD5) or the bytes of standard output, bound of the peak in MiB
        cases = [
            ("1 GiB upload from a pipe", ["put-object", "--bucket", "b", "--key", "k", "--body",
                                          "/dev/stdin"],
             [[DRAIN, send(response(200))]], feed_pipe, 0, b"\n", 32),
            ("1 GiB gzip bomb to delete-object", delete,
             [[send(response(200, gzip_headers, bomb))]], None, 0, printed(STREAM, bytes(MiB)),
             32),
            ("1 GiB gzip bomb to list-objects", list_objects,
             [[send(response(200, gzip_headers, bomb))]], None, 1, TOO_LARGE, 32),
            ("512 MiB response to put-object", put,
             [[DRAIN] + large_response], None, 0, printed(RESPONSE, BLOCK), 32),
            ("512 MiB response to a redirected put-object", put,
             [[DRAIN, send(response(303, [("Location", "/elsewhere"), ("Connection", "close")]))],
              large_response], None, 0, printed(RESPONSE, BLOCK), 32),
            ("listing one byte over 16 MiB", list_objects,
             [[send(response(200, body=listing(LISTING_LIMIT + 1)))]], None, 1, TOO_LARGE, 32),
            ("65 KB gzip holding a 64 MiB listing", list_objects,
             [[send(response(200, gzip_headers, packed_listing))]], None, 1, TOO_LARGE, 32),
            ("largest accepted listing, 16 MiB", list_objects,
             [[send(response(200, body=listing(LISTING_LIMIT)))]], None, 0, None, 3 * 16),
        ]
        if SANITIZED:
            print(f"\nunder the sanitizers the streams are cut to {STREAM // MiB} MiB and the "
                  f"responses to {RESPONSE // MiB} MiB")
        for name, args, scripts, feed, status, expected, bound in cases:
            with self.subTest(name):
                peer = self.peer(*scripts)
                code, output, peak = self.run_measured(args, feed=feed)
                print(f"\n{name}: peak RSS {peak:.1f} MiB, documented {DOCUMENTED_PEAK[name]} MiB,"
                      f" bound {bound} MiB")
                self.assertEqual(code, status, output.start[:300])
                if isinstance(expected, bytes):
                    self.assertEqual((output.size, output.start), (len(expected), expected))
                elif expected is not None:
                    self.assertEqual((output.size, output.md5), expected)
                if not SANITIZED:
                    self.assertLess(peak, bound)
                if name.startswith("1 GiB upload"):
                    self.assertEqual(peer.bodies, [(STREAM, pipe_md5.hexdigest())])
                    self.assertIn(b"\r\nContent-Md5: %s\r\n"
                                  % base64.b64encode(pipe_md5.digest()), peer.heads[0])
                elif name.startswith("512 MiB"):
                    self.assertEqual(peer.bodies, [(14, hashlib.md5(b"a small upload").hexdigest())])
                elif name.startswith("largest accepted"):
                    self.assertTrue(output.start.startswith(b'{"ListBucketResult": {"Name": "b"'))
                # Nothing is left behind in TMPDIR.
                self.assertEqual(os.listdir(self.tmpdir), [])

    def test_hostile_listing_shapes_stay_within_three_times_their_size(self):
        """Listings of 16 MiB whose shape costs the most per byte: beyond a bound on the tree
        (far above a real page) one line names it; at the bounds the listing converts. Either
        way the peak stays under three times the listing's size."""
        def padded(parts):
            document = b"".join(parts)
            self.assertLessEqual(len(document), LISTING_LIMIT)
            return document + b" " * (LISTING_LIMIT - len(document))

        def distinct_names(count, form):
            return b"".join(form % i for i in range(count))

        deep = (LISTING_LIMIT - 1) // 7
        bound = "read listing: more than %s\n"
        # name, the listing, what the run prints: the line, or the number of bytes
        # and the start of the JSON text
        cases = [
            ("nesting 2.4 M deep", padded([b"<a>" * deep, b"</a>" * deep]),
             "read listing: elements nested more than 100 deep\n"),
            ("1.6 M distinct names", padded([b"<r>", distinct_names(1_600_000, b"<n%x/>"),
                                             b"</r>"]),
             bound % "1000 changes of name among the children of one element"),
            ("1.4 M attributes on one element",
             padded([b"<r", distinct_names(1_400_000, b" n%x=''"), b"/>"]),
             bound % "100 attributes on one element"),
            ("4.2 M empty elements", padded([b"<r>", b"<a/>" * 4_190_000, b"</r>"]),
             bound % "500000 elements and attributes"),
            ("499,990 empty elements, at the bound",
             padded([b"<r>", b"<a/>" * 499_990, b"</r>"]), (1_999_976, b'{"r": {"a": ["", ')),
            ("99 attributes on each of 4,999 elements",
             padded([b"<r>", (b"<e" + distinct_names(99, b" n%d=''") + b"/>") * 4_999,
                     b"</r>"]), (5_898_836, b'{"r": {"e": [{"-n0": "", ')),
            ("1,000 distinct names in each of 499 elements",
             padded([b"<r>", (b"<g>" + distinct_names(1_000, b"<n%d/>") + b"</g>") * 499,
                     b"</r>"]), (5_934_124, b'{"r": {"g": [{"n0": "", ')),
        ]
        for name, document, expected in cases:
            with self.subTest(name):
                self.peer([send(response(200, body=document))])
                code, output, peak = self.run_measured(["list-objects", "--bucket", "b"])
                print(f"\n{name}: peak RSS {peak:.1f} MiB")
                if isinstance(expected, str):
                    self.assertEqual((code, output.start), (1, expected.encode()))
                else:
                    self.assertEqual(code, 0, output.start[:200])
                    self.assertEqual(output.size, expected[0])
                    self.assertTrue(output.start.startswith(expected[1]), output.start[:100])
                if not SANITIZED:
                    self.assertLess(peak, 3 * 16)

    def test_listing_length_is_judged_before_the_body(self):
        """A listing announced over 16 MiB fails at once, before any of it arrives; one
        announced within takes its buffer whole."""
        cases = [
            ("announced one byte over 16 MiB", LISTING_LIMIT + 1, b"x" * 1024, TOO_LARGE),
            ("announced with more digits than 64 bits hold", "9" * 30, b"x" * 1024, TOO_LARGE),
            ("announced and sent whole", 10, b"<a>1</a>  ", b'{"a": "1"}\n\n'),
        ]
        for name, length, body, expected in cases:
            with self.subTest(name):
                # The peer sends the head and part of the body, then closes: a run that
                # judged only what arrived would blame the cut-short body.
                self.peer([send(response(200, [("Content-Length", str(length))], body))])
                code, output, _ = self.run_measured(["list-objects", "--bucket", "b"])
                self.assertEqual((code, output.start), (1 if expected == TOO_LARGE else 0,
                                                        expected))

    def test_endless_inputs_end_in_one_line(self):
        credentials = os.path.join(self.home.path, ".zelt", "credentials")
        os.makedirs(os.path.dirname(credentials), exist_ok=True)
        tmpfs = self.small_tmpfs("16m")
        free_before = os.statvfs(tmpfs).f_bfree

        def zero_credentials():
            os.unlink(credentials)
            os.symlink("/dev/zero", credentials)
            return ["delete-object", "--bucket", "b", "--key", "k"]

        zero_body = ["put-object", "--bucket", "b", "--key", "k", "--body", "/dev/zero"]
        # name, the run's arguments, its TMPDIR and file size limit, what it prints
        cases = [
            ("/dev/zero as credentials file", zero_credentials, self.tmpdir, None,
             "read %s: not a regular file\nunsupported protocol scheme \"\"\n" % credentials),
            ("/dev/zero as body, TMPDIR a small tmpfs", lambda: zero_body, tmpfs, None,
             "write %s (temporary file): no space left on device\n" % tmpfs),
            ("/dev/zero as body, a file size limit of 8 MiB", lambda: zero_body, tmpfs, 8 * MiB,
             "write %s (temporary file): file too large\n" % tmpfs),
        ]
        for name, prepare, tmpdir, file_size, expected in cases:
            with self.subTest(name):
                peer = self.peer([send(response(200, body=b"must not be asked"))])
                code, output, peak = self.run_measured(prepare(), env={"TMPDIR": tmpdir},
                                                       file_size=file_size)
                print(f"\n{name}: peak RSS {peak:.1f} MiB")
                self.assertEqual((code, output.start), (1, expected.encode()))
                if not SANITIZED:
                    self.assertLess(peak, 32)
                self.assertEqual(peer.heads, [])
                # The copy of the endless body had no name, and its space is free again.
                self.assertEqual(os.listdir(tmpfs), [])
                self.assertEqual(os.statvfs(tmpfs).f_bfree, free_before)

    @unittest.skipIf(SANITIZED, "the sanitizers cannot run under an address-space limit")
    def test_refused_allocation_ends_in_one_line(self):
        # Room for the program at rest (about 25 MiB) and part of the listing, not all of it.
        self.peer([send(response(200, body=listing(LISTING_LIMIT)))])
        code, output, _ = self.run_measured(["list-objects", "--bucket", "b"],
                                            address_space=48 * MiB)
        self.assertEqual(code, 1, output.start)
        self.assertRegex(output.start.decode(), "^[^\n]*out of memory\n$")
