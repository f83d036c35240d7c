"""The demo script runs a real session against the local object store: its
output shows the round trip, and it leaves nothing behind."""

import glob
import os
import shutil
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

    def test_installs_only_what_building_and_running_need(self):
        """On a machine that lacks every package, the demo asks apt for the
        compiler, the build tools, the three libraries' headers and Python, and
        for none of the test and packaging tools. Nothing is installed: the
        package tools are stand-ins that record the request and refuse it, which
        stops the demo before it builds."""
        tools = tempfile.mkdtemp(prefix="zelt-demo-deps-")
        self.addCleanup(shutil.rmtree, tools, True)
        log = os.path.join(tools, "apt-get.log")
        stand_ins = {
            "dpkg-query": "exit 1",
            "apt-get": 'echo "$*" >>%s; [ "$1" != install ]' % log,
            "sudo": 'exec "$@"',
        }
        for name, body in stand_ins.items():
            path = os.path.join(tools, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n%s\n" % body)
            os.chmod(path, 0o755)
        env = {k: v for k, v in os.environ.items() if k != "ZELT_CLI"}
        env["PATH"] = tools + ":" + os.environ["PATH"]
        result = subprocess.run([DEMO], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=120)
        self.assertNotEqual(result.returncode, 0, result.stdout.decode())
        with open(log) as f:
            requests = [line.split() for line in f if line.startswith("install ")]
        self.assertEqual(len(requests), 1, requests)
        asked = {word for word in requests[0][1:] if not word.startswith("-")}
        self.assertEqual(asked, {"g++", "cmake", "ninja-build", "pkg-config",
                                 "libcurl4-openssl-dev", "libssl-dev", "zlib1g-dev", "python3"})


if __name__ == "__main__":
    unittest.main()
