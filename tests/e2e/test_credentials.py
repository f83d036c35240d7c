"""Loading the credentials file, as whole-program runs: each failure prints one
line on standard output before anything else (help text included), nothing on
standard error, and the run goes on with exit status 0."""

import os
import shutil
import unittest

from harness import CliTestCase, Home, run_cli, run_cli_unprivileged
from raw_peer import RawPeer, response, send
import servers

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

    def test_files_that_cannot_be_read(self):
        # With no credentials there is no endpoint: a command prints its own line
        # after the credentials line, and the peer, named in the files that exist,
        # is never asked.
        peer = RawPeer([[send(response(200, body=b"must not be asked"))]])
        self.addCleanup(peer.stop)
        credentials = self.credentials_path()
        a_file = os.path.join(self.home.path, "file")
        long_home = "/" + "h" * 5000

        def make_file():
            with open(a_file, "w") as f:
                f.write("x")

        def make_loop():
            os.makedirs(os.path.dirname(credentials))
            os.symlink(credentials, credentials)

        def locked(file_mode, directory_mode):
            def lock():
                servers.write_credentials(self.home.path, "AKID", "c2VjcmV0", peer.url)
                os.chmod(self.home.path, 0o755)
                os.chmod(os.path.dirname(credentials), directory_mode)
                os.chmod(credentials, file_mode)
            return lock

        # name, what to prepare, HOME, whether file permissions must bind, the line
        cases = [
            ("missing", None, self.home.path, False,
             f"open {credentials}: no such file or directory"),
            ("HOME ending in a slash shows a double slash", None, self.home.path + "/", False,
             f"open {self.home.path}//.zelt/credentials: no such file or directory"),
            ("HOME naming a file", make_file, a_file, False,
             f"open {a_file}/.zelt/credentials: not a directory"),
            ("a directory fails at the read", lambda: os.makedirs(credentials), self.home.path,
             False, f"read {credentials}: is a directory"),
            ("a symbolic link loop", make_loop, self.home.path, False,
             f"open {credentials}: too many levels of symbolic links"),
            ("a path too long", None, long_home, False,
             f"open {long_home}/.zelt/credentials: file name too long"),
            ("a file nobody may read", locked(0, 0o755), self.home.path, True,
             f"open {credentials}: permission denied"),
            ("a directory on the way nobody may pass", locked(0o644, 0o700), self.home.path, True,
             f"open {credentials}: permission denied"),
        ]
        for name, prepare, home, unprivileged, line in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.home.path, ".zelt"), ignore_errors=True)
                if prepare:
                    prepare()
                for args in (["--help"], ["delete-object", "--bucket", "bucket", "--key", "k"]):
                    result = (run_cli_unprivileged(args, home) if unprivileged
                              else self.run_cli(args, home=home))
                    if args == ["--help"]:
                        self.assert_line_then_help(result, line)
                    else:
                        self.assertEqual((result.returncode, result.stdout, result.stderr),
                                         (1, line.encode() + b'\nunsupported protocol scheme ""\n',
                                          b""))
        self.assertEqual(peer.heads, [])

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


if __name__ == "__main__":
    unittest.main()
