"""The command line of the built binary: the help name taken from argument 0,
exit statuses, and help written to an output that fails."""

import os
import subprocess
import tempfile
import unittest

from harness import CLI, CliTestCase

CREDENTIALS = (
    'zelt_access_key_id = "AKID"\n'
    'zelt_secret_access_key = "secret"\n'
    'endpoint = "http://127.0.0.1:9/"\n'
)
USAGE_LINE = "   zelt-cli [global options] command [command options] [arguments...]\n"


class CommandLineTest(CliTestCase):
    def setUp(self):
        super().setUp()
        # Valid credentials, so that the program prints nothing before the help text.
        self.home.write_credentials(CREDENTIALS)

    def run_to(self, args, stdout, debug=None):
        """Runs the binary with standard output on the given file descriptor."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.path}
        if debug is not None:
            env["CLI_TEMPLATE_ERROR_DEBUG"] = debug
        return subprocess.run([CLI] + args, env=env, stdout=stdout, stderr=subprocess.PIPE,
                              timeout=60)

    def test_help_name_is_the_name_the_program_was_started_by(self):
        with tempfile.TemporaryDirectory() as tools:
            link = os.path.join(tools, "zc")
            os.symlink(os.path.abspath(CLI), link)
            app_help = self.run_cli([], binary=link)
            put_help = self.run_cli(["help", "put-object"], binary=link)
            version = self.run_cli(["-v"], binary=link)
        lines = app_help.stdout.decode().splitlines(keepends=True)
        self.assertEqual(lines[1], "   zelt-cli - Universal Command Line Interface for Zelt\n")
        self.assertEqual(lines[4], USAGE_LINE.replace("zelt-cli", "zc"))
        put_lines = put_help.stdout.decode().splitlines(keepends=True)
        self.assertEqual(put_lines[1], "   zc put-object - \n")
        self.assertEqual(put_lines[4], "   zc put-object [command options] [arguments...]\n")
        self.assertEqual(version.stdout, b"zelt-cli version 0.0.0\n")

    def test_exit_statuses(self):
        missing = os.path.join(self.home.path, "no-such-file")
        cases = [
            ([], 0, b""),
            (["-v"], 0, b""),
            (["help", "get-object"], 0, b""),
            (["--nosuch"], 2, b""),
            (["put-object", "--key", "k", "--bucket"], 2, b""),
            (["list-objects", "-h", "--help"], 2, b""),
            (["frobnicate"], 3, b"No help topic for 'frobnicate'\n"),
            (["help", "LIST-OBJECTS"], 3, b"No help topic for 'LIST-OBJECTS'\n"),
            (["put-object", "--bucket", "b", "--key", "k", "--body", missing], 1, b""),
        ]
        for args, status, stderr in cases:
            with self.subTest(args=args):
                result = self.run_cli(args)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stderr, stderr)
                if status == 3:
                    self.assertEqual(result.stdout, b"")
        usage_error = self.run_cli(["--nosuch"])
        self.assertTrue(usage_error.stdout.startswith(b"Incorrect Usage.\n\nNAME:\n"))

    def assert_debug_line(self, stderr, debug):
        if debug:
            self.assertRegex(stderr.decode(), r"\ACLI TEMPLATE ERROR: [^\n]+\n\Z")
        else:
            self.assertEqual(stderr, b"")

    def test_help_to_a_full_device_is_dropped(self):
        for args, status in (([], 0), (["help", "put-object"], 0), (["--nosuch"], 2)):
            for debug in (None, "", "1"):
                with self.subTest(args=args, debug=debug), open("/dev/full", "wb") as full:
                    result = self.run_to(args, full, debug)
                    self.assertEqual(result.returncode, status)
                    self.assert_debug_line(result.stderr, debug)

    def test_help_to_a_closed_pipe_does_not_kill_the_process(self):
        for debug in (None, "1"):
            with self.subTest(debug=debug):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    result = self.run_to(["-h"], writer, debug)
                finally:
                    os.close(writer)
                self.assertEqual(result.returncode, 0)  # not -SIGPIPE
                self.assert_debug_line(result.stderr, debug)


if __name__ == "__main__":
    unittest.main()
