"""The README's own examples, taken from its text: the local store started as it
says, with the credentials file it shows, and its jq recipe (the manual page's
too) printing the keys of a bucket that holds none, one and two objects."""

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


if __name__ == "__main__":
    unittest.main()
