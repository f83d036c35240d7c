#!/usr/bin/env python3
"""Whole-process cost of put-object and get-object, side by side with the tools
that set its floor: curl moving the same bytes with a hand-made signed request,
and md5sum hashing them.

Every command runs under /usr/bin/time; the table shows the median wall time,
CPU time (user + system) and peak resident memory over the runs, and how
zelt-cli's CPU time compares with each peer's. Rows "put<pipe" and "put<file"
upload a larger object (--pipe-mib) from a pipe, which zelt-cli copies into
TMPDIR as it hashes it, and from a regular file, beside md5sum hashing the same
stream from a pipe; the pipe is fed by cat, outside the measured process.

  bench/transfer_bench.py --cli build/zelt-cli [--size-mib 256] [--pipe-mib 1024] [--runs 3]
"""

import argparse
import base64
import hashlib
import hmac
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import servers  # noqa: E402  (the local object store, shared with the tests)

BUCKET = "bench"
KEY = "object"
ACCESS_KEY = "AKIDZELTBENCH"
SECRET_KEY = "zelt/bench+key"


def measure(argv, env, runs, before=None, stdin_path=None):
    """Median wall seconds, CPU seconds and peak RSS (KiB) of argv over the runs;
    with stdin_path, argv reads that file from a pipe."""
    samples = []
    with tempfile.NamedTemporaryFile(mode="r", suffix=".time") as report:
        for _ in range(runs):
            if before:
                before()
            feeder = subprocess.Popen(["cat", stdin_path], stdout=subprocess.PIPE) \
                if stdin_path else None
            completed = subprocess.run(
                ["/usr/bin/time", "-o", report.name, "-f", "%e %U %S %M"] + argv,
                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900,
                stdin=feeder.stdout if feeder else subprocess.DEVNULL)
            if feeder:
                feeder.stdout.close()
                feeder.wait()
            if completed.returncode != 0:
                raise RuntimeError(f"{argv[0]} failed ({completed.returncode}): "
                                   f"{completed.stdout[-500:]!r} {completed.stderr[-500:]!r}")
            report.seek(0)
            wall, user, system, rss = report.read().split()[-4:]
            samples.append((float(wall), float(user) + float(system), int(rss)))
    return tuple(statistics.median(s[i] for s in samples) for i in range(3))


def signed_headers(method, resource, secret, access, digest="", content_type=""):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime())
    to_sign = "\n".join([method, digest, content_type, date, resource]).encode()
    signature = base64.b64encode(hmac.new(secret.encode(), to_sign, hashlib.sha1).digest()).decode()
    headers = {"Date": date, "Authorization": f"AWS {access}:{signature}"}
    if content_type:
        headers.update({"Content-Type": content_type, "Content-MD5": digest})
    return [arg for name, value in headers.items() for arg in ("-H", f"{name}: {value}")]


def file_digest(path):
    md5 = hashlib.md5()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            md5.update(chunk)
    return base64.b64encode(md5.digest()).decode()


def write_random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, help="the built zelt-cli binary")
    parser.add_argument("--size-mib", type=float, default=256)
    parser.add_argument("--pipe-mib", type=float, default=1024)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    size = int(args.size_mib * (1 << 20))
    if not os.path.exists("/usr/bin/time"):
        sys.exit("this benchmark needs /usr/bin/time (Debian package 'time')")
    curl = shutil.which("curl") or sys.exit("this benchmark needs curl")

    work = tempfile.mkdtemp(prefix="zelt-bench-")
    rows = []  # (operation, tool, server, wall, cpu, rss)
    started = []
    try:
        source = os.path.join(work, "source")
        target = os.path.join(work, "target")
        write_random_file(source, size)
        digest = file_digest(source)

        def fresh_target():
            if os.path.exists(target):
                os.unlink(target)

        store = servers.start_store(ACCESS_KEY, SECRET_KEY, buckets=(BUCKET,))
        started.append(store)
        home = os.path.join(work, "home")
        servers.write_credentials(home, ACCESS_KEY, SECRET_KEY, store.url)
        env = {"PATH": os.environ["PATH"], "HOME": home, "TZ": "UTC"}
        url = f"{store.url}{BUCKET}/{KEY}"
        resource = f"{BUCKET}/{KEY}"

        def run(operation, tool, server, argv, before=None, tool_env=env, stdin_path=None):
            rows.append((operation, tool, server)
                        + measure(argv, tool_env, args.runs, before, stdin_path))

        run("put", "zelt-cli", "store",
            [cli, "put-object", "--bucket", BUCKET, "--key", KEY, "--body", source])
        run("put", "md5sum", "-", ["md5sum", source])
        # The signature is made before timing starts: the Date stays valid for the runs.
        run("put", "curl", "store",
            [curl, "-sSf", "-o", "/dev/null", "-H", "Expect:", "-X", "PUT", "-T", source, url]
            + signed_headers("PUT", resource, SECRET_KEY, ACCESS_KEY, digest,
                             "application/octet-stream"))
        run("get", "zelt-cli", "store",
            [cli, "get-object", "--bucket", BUCKET, "--key", KEY, "--outfile", target],
            before=fresh_target)
        if not same_bytes(source, target):
            raise RuntimeError("get-object did not give back the bytes put")
        run("get", "curl", "store",
            [curl, "-sSf", "-o", target, url]
            + signed_headers("GET", resource, SECRET_KEY, ACCESS_KEY),
            before=fresh_target)

        # A larger object from a pipe and from a regular file. The copy of the
        # pipe goes to TMPDIR, the work directory here.
        streamed = os.path.join(work, "streamed")
        write_random_file(streamed, int(args.pipe_mib * (1 << 20)))
        pipe_env = dict(env, TMPDIR=work)
        put_stream = [cli, "put-object", "--bucket", BUCKET, "--key", KEY, "--body"]
        run("put<pipe", "zelt-cli", "store", put_stream + ["/dev/stdin"], tool_env=pipe_env,
            stdin_path=streamed)
        run("put<pipe", "md5sum", "-", ["md5sum"], stdin_path=streamed)
        run("put<file", "zelt-cli", "store", put_stream + [streamed])
        os.unlink(streamed)

    finally:
        for server in reversed(started):
            server.stop()
        shutil.rmtree(work, ignore_errors=True)

    print(f"transfer of {args.size_mib:g} MiB (put<pipe, put<file: {args.pipe_mib:g} MiB), "
          f"median of {args.runs} run(s)")
    print(f"{'op':8} {'tool':10} {'server':7} {'wall s':>8} {'CPU s':>8} {'peak RSS':>10}"
          f" {'zelt CPU ÷ it':>14}")
    cpu = {(op, tool): c for op, tool, _, _, c, _ in rows}
    for op, tool, server, wall, cpu_s, rss in rows:
        ratio = cpu[(op, "zelt-cli")] / cpu_s if cpu_s > 0 else float("inf")
        print(f"{op:8} {tool:10} {server:7} {wall:8.3f} {cpu_s:8.3f} {rss / 1024:7.1f} MiB"
              f" {ratio:14.2f}")
    floor_put = cpu[("put", "md5sum")] + cpu[("put", "curl")]
    print(f"put: zelt-cli CPU ÷ (md5sum + curl) = "
          f"{cpu[('put', 'zelt-cli')] / max(floor_put, 1e-3):.2f} (target 1.3 or less)")
    print(f"get: zelt-cli CPU ÷ curl = "
          f"{cpu[('get', 'zelt-cli')] / max(cpu[('get', 'curl')], 1e-3):.2f} (target 1.3 or less)")
    print(f"put<pipe: zelt-cli CPU ÷ md5sum of the same stream = "
          f"{cpu[('put<pipe', 'zelt-cli')] / max(cpu[('put<pipe', 'md5sum')], 1e-3):.2f}")


if __name__ == "__main__":
    main()
