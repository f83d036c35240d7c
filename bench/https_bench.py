#!/usr/bin/env python3
"""Whole-process cost of one small https request: list-objects of a 1000-key
bucket against a local TLS server, with SSL_CERT_FILE naming the system bundle
plus the test CA, side by side with curl fetching the same listing with the
same bundle.

Runs are interleaved (one of each command per round) so that a busy moment of
the machine falls on every command alike. CPU time is user + system from the
kernel's accounting of the children (getrusage), finer than /usr/bin/time's 10 ms.

  bench/https_bench.py --cli build/zelt-cli [--before old/zelt-cli] [--runs 15]
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import servers  # noqa: E402  (the local object store and certificates, shared with the tests)
from transfer_bench import signed_headers  # noqa: E402

BUCKET = "bench"
KEYS = 1000
ACCESS_KEY = "AKIDZELTBENCH"
SECRET_KEY = "zelt/bench+key"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def measure(commands, runs):
    """{name: (median wall s, median CPU s)} over interleaved runs of every command."""
    samples = {name: [] for name in commands}
    for _ in range(runs):
        for name, (argv, env) in commands.items():
            started = time.perf_counter()
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            completed = subprocess.run(argv, env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=120)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            wall = time.perf_counter() - started
            if completed.returncode != 0 or not completed.stdout:
                raise RuntimeError(f"{name} failed ({completed.returncode}): "
                                   f"{completed.stdout[-500:]!r} {completed.stderr[-500:]!r}")
            cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
            samples[name].append((wall, cpu))
    return {name: (statistics.median(s[0] for s in runs_of),
                   statistics.median(s[1] for s in runs_of))
            for name, runs_of in samples.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, help="the built zelt-cli binary")
    parser.add_argument("--before", help="another zelt-cli binary to measure in the same run")
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    curl = shutil.which("curl") or sys.exit("this benchmark needs curl")
    if not os.path.exists(SYSTEM_BUNDLE):
        sys.exit(f"this benchmark needs the system bundle {SYSTEM_BUNDLE}")

    work = tempfile.mkdtemp(prefix="zelt-https-bench-")
    certificates = servers.Certificates()
    store = None
    try:
        bundle = os.path.join(work, "bundle.pem")
        with open(bundle, "wb") as out:
            for part in (SYSTEM_BUNDLE, certificates.ca):
                with open(part, "rb") as f:
                    out.write(f.read())
        with open(bundle, "rb") as f:
            anchors = f.read().count(b"-----BEGIN CERTIFICATE-----")

        store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=(BUCKET,),
                                   tls_cert=certificates.cert, tls_key=certificates.key)
        for i in range(KEYS):
            store.store.put_object(BUCKET, "key-%04d" % i, b"x")
        home = os.path.join(work, "home")
        servers.write_credentials(home, ACCESS_KEY, SECRET_KEY, store.url)
        env = {"PATH": os.environ["PATH"], "HOME": home, "TZ": "UTC", "SSL_CERT_FILE": bundle}

        commands = {}
        for name, cli in (("zelt-cli", args.cli), ("zelt-cli before", args.before)):
            if cli:
                commands[name] = ([os.path.abspath(cli), "list-objects", "--bucket", BUCKET], env)
        # The signature is made before timing starts: the Date stays valid for the runs.
        commands["curl"] = ([curl, "-s", "--cacert", bundle, store.url + BUCKET]
                            + signed_headers("GET", BUCKET, SECRET_KEY, ACCESS_KEY), env)

        # Every command must really list the 1000 keys before its time counts.
        for name, (argv, command_env) in commands.items():
            out = subprocess.run(argv, env=command_env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=120).stdout
            listed = (len(json.loads(out)["ListBucketResult"]["Contents"])
                      if name.startswith("zelt-cli") else out.count(b"<Key>"))
            if listed != KEYS:
                raise RuntimeError(f"{name} listed {listed} keys, not {KEYS}: {out[-300:]!r}")

        figures = measure(commands, args.runs)
    finally:
        if store is not None:
            store.stop()
        certificates.cleanup()
        shutil.rmtree(work, ignore_errors=True)

    print(f"https list-objects of {KEYS} keys, {anchors} trust anchors in SSL_CERT_FILE, "
          f"median of {args.runs} interleaved run(s)")
    print(f"{'tool':16} {'wall ms':>8} {'CPU ms':>8} {'CPU ÷ curl':>11}")
    curl_cpu = figures["curl"][1]
    for name, (wall, cpu) in figures.items():
        ratio = cpu / curl_cpu if curl_cpu > 0 else float("inf")
        print(f"{name:16} {wall * 1000:8.1f} {cpu * 1000:8.1f} {ratio:11.2f}")
    print("goal: zelt-cli CPU ÷ curl of 0.33 or less")


if __name__ == "__main__":
    main()
