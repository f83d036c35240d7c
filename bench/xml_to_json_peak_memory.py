#!/usr/bin/env python3
"""Peak memory of one conversion of a generated listing of 50,000 entries (about 16 MiB),
the shape xml_to_json_bench converts: the test-only driver reads the document and converts it
once, under /usr/bin/time. Prints the input size, the peak resident set, and their ratio.

Usage: bench/xml_to_json_peak_memory.py [path to xml_to_json_driver]
(default: build/tests/xml_to_json_driver)"""

import os
import random
import subprocess
import sys
import tempfile

ENTRY = ("<Contents><Key>photos/2024/{month:02d}/img_{index:06d}.jpg</Key>"
         "<LastModified>2024-05-01T12:34:56.000Z</LastModified>"
         "<ETag>&quot;{etag:032x}&quot;</ETag><Size>{size}</Size>"
         "<Owner><ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea54ba06a</ID>"
         "<DisplayName>owner</DisplayName></Owner>"
         "<StorageClass>STANDARD</StorageClass></Contents>")


def listing(entries):
    rng = random.Random(1)
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n'
             '<ListBucketResult xmlns="http://zelt.invalid/doc/2006-03-01/"><Name>photos</Name>'
             "<Prefix></Prefix><Marker></Marker><MaxKeys>100000</MaxKeys>"
             "<IsTruncated>false</IsTruncated>"]
    for i in range(entries):
        parts.append(ENTRY.format(month=i % 12 + 1, index=i, etag=rng.getrandbits(128),
                                  size=rng.randrange(10_000_000)))
    parts.append("</ListBucketResult>")
    return "".join(parts).encode()


def peak_kib(driver, document):
    """Peak resident set in KiB of the driver converting one document."""
    with tempfile.TemporaryFile() as records:
        records.write(b"%d\n" % len(document) + document)
        records.seek(0)
        result = subprocess.run(["/usr/bin/time", "-f", "%M", driver], stdin=records,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(result.stderr.split()[-1])


def main():
    driver = sys.argv[1] if len(sys.argv) > 1 else "build/tests/xml_to_json_driver"
    if not os.access(driver, os.X_OK) or not os.access("/usr/bin/time", os.X_OK):
        sys.exit(f"needs {driver} (build the tests) and /usr/bin/time")
    document = listing(50_000)
    baseline = peak_kib(driver, b"")
    peak = peak_kib(driver, document)
    size_kib = len(document) / 1024
    print(f"input {len(document)} bytes ({size_kib / 1024:.1f} MiB)")
    print(f"peak resident set {peak} KiB ({peak / size_kib:.2f} x input); "
          f"{baseline} KiB of it for an empty input")


if __name__ == "__main__":
    main()
