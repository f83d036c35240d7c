"""Runs one end-to-end test module as `python -m unittest -v` does, then names
every row it skipped, with the reason, and fails the run for a skip whose reason
this build does not expect: a row left out for a reason that happens to hold on
one machine must not pass there in silence.

    run_suite.py MODULE [--expect-skip REASON]..."""

import argparse
import sys
import unittest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--expect-skip", action="append", default=[], metavar="REASON")
    arguments = parser.parse_args()
    suite = unittest.defaultTestLoader.loadTestsFromName(arguments.module)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    unexpected = 0
    for test, reason in result.skipped:
        if reason in arguments.expect_skip:
            print("skipped, as this build expects: %s: %s" % (test.id(), reason))
        else:
            print("skipped, which this build does not expect: %s: %s" % (test.id(), reason))
            unexpected += 1
    return 0 if result.wasSuccessful() and unexpected == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
