"""The demo script runs a real session against the local object store: its
output shows the round trip, and it leaves nothing behind."""

import glob
import os
import subprocess
import tempfile
import unittest

from harness import CLI

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo")


class Demo(unittest.TestCase):
    def test_round_trip_and_cleanup(self):
        tmp = tempfile.mkdtemp(prefix="zelt-demo-test-")
        env = dict(os.environ, ZELT_CLI=CLI, TMPDIR=tmp, TZ="UTC")
        result = subprocess.run([DEMO], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=300)
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 0, out)
        for line in ("$ zelt-cli put-object --bucket demo --key holiday/photo.jpg",
                     "$ zelt-cli list-objects --bucket demo",
                     "$ zelt-cli delete-object --bucket demo --key holiday/photo.jpg",
                     "the downloaded bytes match the uploaded file (300000 bytes)",
                     "exit status 1; no outfile was created"):
            self.assertIn(line, out)
        listings = [l for l in out.splitlines() if l.startswith('{"ListBucketResult"')]
        self.assertEqual(len(listings), 2, out)
        self.assertIn('"Key": "holiday/photo.jpg"', listings[0])
        self.assertNotIn('"Contents"', listings[1])
        self.assertNotIn("demo\\secret/with+symbols", out)
        self.assertEqual(glob.glob(os.path.join(tmp, "*")), [])
        os.rmdir(tmp)


if __name__ == "__main__":
    unittest.main()
