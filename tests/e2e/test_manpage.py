"""The manual page renders cleanly: man and groff report no warning."""

import os
import pathlib
import subprocess
import unittest

from harness import require_tool

MANPAGE = pathlib.Path(__file__).resolve().parents[2] / "doc" / "zelt-cli.1"


class ManualPageTest(unittest.TestCase):
    def test_man_renders_without_warnings(self):
        man = require_tool("man")
        # Line breaking depends on the width; a narrow terminal shows what a wide one hides.
        for width in ("80", "50"):
            with self.subTest(width=width):
                env = dict(os.environ, MANWIDTH=width, LC_ALL="C.UTF-8")
                result = subprocess.run([man, "--warnings", "-l", str(MANPAGE)], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertEqual(result.stderr.decode(), "")
                text = result.stdout.decode()
                for heading in ("SYNOPSIS", "EXIT STATUS", "ENVIRONMENT", "CREDENTIALS FILE",
                                "TROUBLESHOOTING"):
                    self.assertIn(heading, text)

    def test_groff_reports_no_warning_of_any_kind(self):
        groff = require_tool("groff")
        result = subprocess.run([groff, "-man", "-ww", "-z", str(MANPAGE)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode(), "")


if __name__ == "__main__":
    unittest.main()
