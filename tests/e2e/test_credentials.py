"""Loading the credentials file, as whole-program runs: each failure prints one
line on standard output before anything else (help text included), nothing on
standard error, and the run goes on with exit status 0."""

import os
import shutil
import unittest

from harness import CliTestCase, Home, run_cli, run_cli_unprivileged

GOOD = "zelt_access_key_id = 'AKID'\nzelt_secret_access_key = 'c2VjcmV0'\nendpoint = 'https://h/'\n"


class CredentialsFailures(CliTestCase):
    def setUp(self):
        super().setUp()
        good = Home(GOOD)
        self.addCleanup(good.cleanup)
        # What a help run prints when the credentials are fine.
        clean = run_cli(["--help"], home=good)
        self.assertEqual(clean.returncode, 0)
        self.help_text = clean.stdout

    def assert_line_then_help(self, result, line):
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        expected = line.encode() + b"\n" if isinstance(line, str) else line + b"\n"
        self.assertEqual(result.stdout, expected + self.help_text)

    def credentials_path(self):
        return os.path.join(self.home.path, ".zelt", "credentials")

    def test_home_unset_or_empty_reads_from_the_root(self):
        if os.path.lexists("/.zelt"):
            self.skipTest("this machine has a /.zelt, so the outcome is not known in advance")
        for env in ({"HOME": None}, {"HOME": ""}):
            result = run_cli(["--help"], env=env)
            self.assert_line_then_help(result, "open /.zelt/credentials: no such file or directory")

    def test_paths_that_cannot_be_read(self):
        credentials = self.credentials_path()
        a_file = os.path.join(self.home.path, "file")
        long_home = "/" + "h" * 5000

        def make_file():
            with open(a_file, "w") as f:
                f.write("x")

        def make_loop():
            os.makedirs(os.path.dirname(credentials))
            os.symlink(credentials, credentials)

        # name, what to prepare, HOME, the line
        cases = [
            ("missing", None, self.home.path, f"open {credentials}: no such file or directory"),
            ("HOME ending in a slash shows a double slash", None, self.home.path + "/",
             f"open {self.home.path}//.zelt/credentials: no such file or directory"),
            ("HOME naming a file", make_file, a_file,
             f"open {a_file}/.zelt/credentials: not a directory"),
            ("a directory fails at the read", lambda: os.makedirs(credentials), self.home.path,
             f"read {credentials}: is a directory"),
            ("a symbolic link loop", make_loop, self.home.path,
             f"open {credentials}: too many levels of symbolic links"),
            ("a path too long", None, long_home,
             f"open {long_home}/.zelt/credentials: file name too long"),
        ]
        for name, prepare, home, line in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.home.path, ".zelt"), ignore_errors=True)
                if prepare:
                    prepare()
                self.assert_line_then_help(self.run_cli(["--help"], home=home), line)

    def test_permission_denied(self):
        self.home.write_credentials(GOOD)
        os.chmod(self.home.path, 0o755)
        os.chmod(os.path.dirname(self.credentials_path()), 0o755)
        os.chmod(self.credentials_path(), 0)
        result = run_cli_unprivileged(["--help"], self.home)
        self.assert_line_then_help(result, f"open {self.credentials_path()}: permission denied")

        # No permission to pass a directory on the way.
        os.chmod(self.credentials_path(), 0o644)
        os.chmod(os.path.dirname(self.credentials_path()), 0o700)
        result = run_cli_unprivileged(["--help"], self.home)
        self.assert_line_then_help(result, f"open {self.credentials_path()}: permission denied")

    def test_documents_that_fail(self):
        cases = [
            (b"\xef\xbb\xbfendpoint = 'x'\n",
             "Near line 0 (last key parsed ''): Bare keys cannot contain '\\ufeff'."),
            (b"# credentials\n\nendpoint = somewhere\n",
             "Near line 3 (last key parsed 'endpoint'): Expected value but found "
             "\"somewhere\" instead."),
            (b"endpoint = 12ab\n",
             "Near line 1 (last key parsed ''): Expected a top-level item to end with a new line, "
             "comment or EOF, but got 'a' instead."),
            (b"endpoint = 'a'\nendpoint = 'b'\n",
             "Near line 2 (last key parsed 'endpoint'): Key 'endpoint' has already been defined."),
            (b"zelt_access_key_id = 'a'\r\nEndpoint = 8080\r\n",
             "Type mismatch for 'main.config.endpoint': Expected string but found 'integer'."),
            (b"[ZELT_ACCESS_KEY_ID]\n",
             "Type mismatch for 'main.config.zelt_access_key_id': Expected string but found "
             "'table'."),
        ]
        for content, line in cases:
            with self.subTest(content=content):
                self.home.write_credentials(content)
                self.assert_line_then_help(self.run_cli(["--help"]), line)

    def test_documents_that_print_nothing(self):
        for content in ["", "# only a comment\n", GOOD, "ENDPOINT = 'x'\nEndPoint = 'y'",
                        "[default]\nendpoint = 8080\n", "AccessKey = 1\nother = [1]\n"]:
            with self.subTest(content=content):
                self.home.write_credentials(content)
                result = self.run_cli(["--help"])
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, self.help_text)
                self.assertEqual(result.stderr, b"")

    def test_secret_is_never_printed(self):
        secret = "zSecr7Lq2NwP4TfKv9HbRxYc3MdG8JpZELTKEY"
        for written in [secret, f'"{secret}\\u12"', f'[ {secret} ]', "1234567890123456789012345",
                        "12_34__56"]:
            with self.subTest(written=written):
                self.home.write_credentials(
                    f"zelt_access_key_id = 'AKID'\nZelt_Secret_Access_Key = {written}\n")
                result = self.run_cli(["--help"])
                self.assertEqual(result.returncode, 0)
                first_line = result.stdout.split(b"\n")[0]
                self.assertIn(b"***", first_line)
                for piece in (secret[:8], b"34567890", b"34__56"):
                    piece = piece.encode() if isinstance(piece, str) else piece
                    self.assertNotIn(piece, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
