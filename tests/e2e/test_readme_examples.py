"""The README's own examples, taken from its text: the local store started as it
says, with the credentials file it shows, and its jq recipe (the manual page's
too) printing the keys of a bucket that holds none, one and two objects; and the
messages its troubleshooting table explains, as the program prints them."""

import os
import pathlib
import re
import shlex
import subprocess
import unittest

from harness import CliTestCase, require_tool
import servers

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")
MANPAGE = (ROOT / "doc" / "zelt-cli.1").read_text(encoding="utf-8")


def readme_block(first_line_start):
    """The indented code block of the README whose first line starts so, dedented."""
    lines = README.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("    " + first_line_start))
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return block


class ReadmeExamples(CliTestCase):
    def test_local_store_credentials_and_jq_recipe(self):
        jq = require_tool("jq")
        (store_line,) = readme_block("scripts/local-store")
        credentials = "\n".join(readme_block("zelt_access_key_id     = \"AKDEMO\"")) + "\n"
        port = re.search(r"--port (\d+)", store_line).group(1)
        self.assertIn("127.0.0.1:%s/" % port, credentials)

        # The store as the README starts it, but on a port the system chooses.
        argv = shlex.split(store_line.replace("--port " + port, "--port 0"))
        argv[0] = str(ROOT / argv[0])
        store = servers.ServerProcess(argv, lambda line: int(line) if line.isdigit() else None)
        self.addCleanup(store.stop)
        self.home.write_credentials(credentials.replace(":%s/" % port, ":%d/" % store.port))

        (recipe,) = [line for line in readme_block("set -o pipefail") if "| jq" in line]
        jq_filter = shlex.split(recipe.split("| jq", 1)[1])[-1]
        # The manual page gives the same recipe, in its own escapes.
        manual = MANPAGE.replace("\\-", "-").replace("\\(aq", "'")
        self.assertIn("jq -r '%s'" % jq_filter, manual)

        source = os.path.join(self.home.path, "source")
        with open(source, "wb") as f:
            f.write(b"example\n")
        steps = ((None, b""), ("a.txt", b"a.txt\n"), ("b & c.txt", b"a.txt\nb & c.txt\n"))
        for added, keys in steps:
            with self.subTest(keys=keys):
                if added is not None:
                    put = self.run_cli(["put-object", "--bucket", "demo", "--key", added,
                                        "--body", source])
                    self.assertEqual((put.returncode, put.stdout), (0, b"\n"))
                listing = self.run_cli(["list-objects", "--bucket", "demo"])
                self.assertEqual(listing.returncode, 0, listing.stdout)
                shown = subprocess.run([jq, "-r", jq_filter], input=listing.stdout,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       timeout=60)
                self.assertEqual((shown.returncode, shown.stdout, shown.stderr), (0, keys, b""))


class TroubleshootingMessages(CliTestCase):
    def test_each_message_explained_is_the_programs_own(self):
        """Made in the situation the README and the manual page describe, each
        message appears word for word in both troubleshooting sections."""
        readme = README.split("## Troubleshooting\n", 1)[1].split("\n## ", 1)[0]
        manual = MANPAGE.split(".SH TROUBLESHOOTING\n", 1)[1].split("\n.SH ", 1)[0]
        manual = manual.replace("\\(dq", '"')
        outfile = os.path.join(self.home.path, "out")
        cases = (
            ("", ["list-objects", "--bucket", "demo"], 'Get demo: unsupported protocol scheme ""'),
            ('[store]\nendpoint = "http://127.0.0.1:9/"\n', ["list-objects", "--bucket", "demo"],
             'Get demo: unsupported protocol scheme ""'),
            ('endpoint = "127.0.0.1:9000/"\n', ["list-objects", "--bucket", "demo"],
             "parse 127.0.0.1:9000/demo: first path segment in URL cannot contain colon"),
            ('endpoint = "http://127.0.0.1:9000"\n', ["list-objects", "--bucket", "demo"],
             'parse http://127.0.0.1:9000demo: invalid port ":9000demo" after host'),
            ('endpoint = "http://127.0.0.1:9/"\n',
             ["get-object", "--bucket", "demo", "--key", "100%", "--outfile", outfile],
             'demo/100%: invalid URL escape "%"'),
        )
        for endpoint, args, message in cases:
            with self.subTest(message=message, endpoint=endpoint):
                self.home.write_credentials('zelt_access_key_id = "AK"\n'
                                            'zelt_secret_access_key = "SK"\n' + endpoint)
                result = self.run_cli(args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stdout.decode())
                self.assertIn(message, readme)
                self.assertIn(message, manual)
        mistyped = self.run_cli(["list-object"])
        self.assertEqual(mistyped.returncode, 3)
        self.assertEqual(mistyped.stderr.decode(), "No help topic for 'list-object'\n")
        self.assertIn("No help topic for 'list-object'", readme)
        self.assertIn("No help topic for 'list-object'", manual)


if __name__ == "__main__":
    unittest.main()
