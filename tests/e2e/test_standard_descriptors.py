"""Standard descriptors the program is handed closed (`>&-`, `2>&-`, `<&-`, as a
cron line or a daemon may leave them): no file the program opens takes their
numbers, so no failure line or error document lands in an outfile; a write to a
closed standard output still fails; and naming a closed one as the outfile or
the body fails before the request."""

import os
import re
import subprocess
import tempfile
import unittest

import harness
from harness import CliTestCase, read, write
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
OLD = b"precious local data"
CLOSINGS = (">&-", "2>&-", "<&-", "<&- >&- 2>&-")


def run_closed(closing, args, home, preload=None):
    """Runs zelt-cli with the standard descriptors of `closing` closed, as a shell
    line does; returns (status, stdout, stderr) of what stayed open."""
    script = 'exec "$@" %s' % closing
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "HOME": home}
    if preload:
        env["LD_PRELOAD"] = preload
    result = subprocess.run([harness.require_tool("sh"), "-c", script, "sh", harness.CLI, *args],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60)
    return result.returncode, result.stdout, result.stderr


class ClosedStandardDescriptors(CliTestCase):
    def setUp(self):
        super().setUp()
        self.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",))
        self.addCleanup(self.store.stop)
        self.work = tempfile.mkdtemp(prefix="zelt-closed-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.work]))
        self.body = os.path.join(self.work, "body")
        write(self.body, b"object bytes")

    def endpoint(self, up):
        return self.store.url if up else "http://127.0.0.1:%d/" % harness.refusing_port(self)

    def test_no_line_or_answer_lands_in_a_file_the_program_opens(self):
        commands = {
            "list-objects": ["list-objects", "--bucket", "missing"],
            "put-object": ["put-object", "--bucket", "missing", "--key", "k", "--body", self.body],
            "delete-object": ["delete-object", "--bucket", "missing", "--key", "k"],
            "get-object": ["get-object", "--bucket", "bucket", "--key", "missing", "--outfile"],
        }
        existing = os.path.join(self.work, "existing")
        for up in (True, False):
            servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, self.endpoint(up))
            for name, args in commands.items():
                outfiles = [existing, os.path.join(self.work, "new")] if name == "get-object" \
                    else [None]
                for outfile in outfiles:
                    full = args + [outfile] if outfile else args
                    write(existing, OLD)
                    _, expected, _ = run_closed("", full, self.home.path)
                    for closing in CLOSINGS:
                        with self.subTest(store="404" if up else "down", command=name,
                                          closing=closing, outfile=outfile):
                            write(existing, OLD)
                            status, out, err = run_closed(closing, full, self.home.path)
                            self.assertEqual(status, 1)
                            self.assertEqual(masked(out), b"" if ">&-" in closing.split()
                                             else masked(expected))
                            self.assertEqual(err, b"")
                            self.assertEqual(sorted(os.listdir(self.work)), ["body", "existing"])
                            self.assertEqual(read(existing), OLD)

    def test_a_write_to_a_closed_standard_output_still_fails(self):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, self.store.url)
        for args in (["list-objects", "--bucket", "bucket"],
                     ["put-object", "--bucket", "bucket", "--key", "k", "--body", self.body]):
            with self.subTest(command=args[0]):
                self.assertEqual(run_closed("", args, self.home.path)[0], 0)
                self.assertEqual(run_closed(">&-", args, self.home.path), (1, b"", b""))

    def test_naming_a_closed_one_fails_before_the_request(self):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, self.store.url)
        get = ["get-object", "--bucket", "bucket", "--key", "k", "--outfile"]
        put = ["put-object", "--bucket", "bucket", "--key", "k", "--body"]
        rows = [(closing, command + [name]) for closing, command, names in (
            (">&-", get, ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1")),
            ("<&-", get, ("/dev/stdin",)),
            ("2>&-", get, ("/dev/stderr", "/proc/self/fd/2")),
            ("<&-", put, ("/dev/stdin", "/dev/fd/0", "/proc/self/fd/0")),
            ("2>&-", put, ("/dev/stderr",))) for name in names]
        for closing, args in rows:
            with self.subTest(closing=closing, name=args[-1]):
                status, out, err = run_closed(closing, args, self.home.path)
                self.assertEqual(status, 1)
                # A closed standard output shows no line, only the status.
                line = b"" if closing == ">&-" else b"open %s: bad file descriptor\n" % \
                    args[-1].encode()
                self.assertEqual(out, line)
                self.assertEqual(err, b"")
        self.assertEqual(self.store.records, [])

    @unittest.skipIf(os.environ.get("ZELT_SANITIZED"), "left out of the sanitizer run: the "
                     "address sanitizer refuses to start behind a preloaded library")
    def test_a_reservation_refused_ends_the_run_before_the_credentials(self):
        shim = os.environ.get("ZELT_REFUSE_ROOT_PATH_SHIM")
        if not shim or not os.path.exists(shim):
            self.fail("ZELT_REFUSE_ROOT_PATH_SHIM must name the built refuse_root_path library")
        args = ["delete-object", "--bucket", "bucket", "--key", "k"]
        # The home holds no credentials: a run that read them would say so.
        self.assertEqual(run_closed("<&-", args, self.home.path, preload=shim),
                         (1, b"reserve descriptor 0: too many open files\n", b""))
        # With nothing closed the shim changes nothing.
        status, out, _ = run_closed("", args, self.home.path, preload=shim)
        self.assertTrue(out.startswith(b"open %s/.zelt/credentials" % self.home.path.encode()))
        self.assertEqual(status, 1)


def masked(output):
    """The output without the store's request ids, which differ from run to run."""
    return re.sub(rb"(RequestId[^0-9A-F]*)[0-9A-F]+", rb"\1-", output)


if __name__ == "__main__":
    unittest.main()
