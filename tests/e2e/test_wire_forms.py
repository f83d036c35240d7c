"""Unusual but legal forms of the values that reach the wire, each read back
from the request the store received: keys with marks, spaces, non-ASCII
letters, escapes, dot segments, "?" and "#"; endpoints with a base path,
userinfo, an upper-case scheme, a port with a leading zero; the Date of a zone
far from UTC, with a half-hour offset, west and east. Each request's
Authorization is checked against a signature computed here over the key as it
was typed, not as it was sent."""

import base64
import datetime
import email.utils
import hashlib
import os
import re
import shutil
import tempfile
import unittest
import zoneinfo

import harness
from harness import CliTestCase
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"
BASE = "/b se/"  # the store's base path, as it decodes it
BODY = b"wire forms\n"
DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d "
                  r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} "
                  r"\d\d:\d\d:\d\d [+-]\d{4}$")


def content_md5(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()


class WireForms(CliTestCase):
    @classmethod
    def setUpClass(cls):
        cls.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, base_path=BASE)
        cls.endpoint = cls.store.url + "b%20se/"

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()

    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="zelt-wire-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.body = os.path.join(self.dir, "body")
        harness.write(self.body, BODY)
        self.use_endpoint(self.endpoint)

    def use_endpoint(self, endpoint):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)

    def exchange(self, args, env=None):
        """Runs the command; returns its result and the one request it sent
        (None when it sent none)."""
        before = len(self.store.records)
        result = self.run_cli(args, env=env)
        records = self.store.records[before:]
        self.assertLessEqual(len(records), 1, "more than one request")
        return result, records[0] if records else None

    def assert_signed(self, record, resource):
        """The request carries a Date of the right form and the signature of
        its method, upload headers, Date and the given resource."""
        date = record.header("Date")
        self.assertRegex(date, DATE)
        upload = record.method == "PUT"
        string_to_sign = "\n".join([record.method, content_md5(BODY) if upload else "",
                                    "application/octet-stream" if upload else "", date,
                                    resource])
        self.assertEqual(record.header("Authorization"),
                         harness.authorization(ACCESS_KEY, SECRET_KEY, string_to_sign))

    def test_keys_reach_the_store_as_typed(self):
        # key, the request target after the base path (None: nothing is sent),
        # whether the store finds the key the signature covers
        rows = [
            ("a b", "a%20b", True),
            ("a+b", "a+b", True),  # a plus is no space in a path
            ("tilde~", "tilde~", True),
            ("a=b&c;d", "a=b&c;d", True),
            ("a:b@c", "a:b@c", True),
            ("a'(b)*!$,", "a'(b)*!$,", True),
            ("Z\u00fcrich \u00e9t\u00e9", "Z%C3%BCrich%20%C3%A9t%C3%A9", True),
            ("./x/../y", "./x/../y", True),  # dot segments are not folded
            ("a//b", "a//b", True),
            ("trailing/", "trailing/", True),
            # A valid escape is sent as written and signed as typed: the store
            # decodes it, so the signature covers another key.
            ("%41", "%41", False),
            ("a?b", "a?b", False),  # "?" starts a query
            ("a#b", "a", False),  # "#" starts a fragment, which is not sent
        ]
        for key, target, stored in rows:
            with self.subTest(key=key):
                outfile = os.path.join(self.dir, "out")
                steps = [(["put-object", "--body", self.body], "PUT"),
                         (["get-object", "--outfile", outfile], "GET"),
                         (["delete-object"], "DELETE")]
                for args, method in steps if stored else steps[:1]:
                    result, record = self.exchange(
                        [args[0], "--bucket", "bucket", "--key", key, *args[1:]])
                    self.assertIsNotNone(record, result.stdout)
                    self.assertEqual(record.method, method)
                    self.assertEqual(record.target, "/b%20se/bucket/" + target)
                    self.assertEqual(record.header("Host"), "127.0.0.1:%d" % self.store.port)
                    self.assert_signed(record, "bucket/" + key)
                    if not stored:
                        self.assertIn(b"<Code>SignatureDoesNotMatch</Code>", result.stdout)
                        continue
                    self.assertEqual((result.returncode, result.stderr), (0, b""), result.stdout)
                    if method == "PUT":
                        self.assertEqual(self.store.store.object_bytes("bucket", key), BODY)
                    if method == "GET":
                        self.assertEqual(harness.read(outfile), BODY)
                if stored:
                    self.assertIsNone(self.store.store.object_bytes("bucket", key))

    def test_a_key_that_is_no_url_sends_nothing(self):
        result, record = self.exchange(["delete-object", "--bucket", "bucket", "--key", "100%"])
        self.assertIsNone(record)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, b'parse %sbucket/100%%: invalid URL escape "%%"\n'
                          % self.endpoint.encode(), b""))

    def test_endpoints_in_every_legal_form(self):
        port = self.store.port
        # endpoint, the Host header
        rows = [
            ("http://127.0.0.1:%d/b%%20se/" % port, "127.0.0.1:%d" % port),
            ("http://127.0.0.1:%d/b se/" % port, "127.0.0.1:%d" % port),  # escaped on the wire
            ("HTTP://127.0.0.1:%d/b%%20se/" % port, "127.0.0.1:%d" % port),
            # Userinfo names no one to the store: the signature alone does.
            ("http://u:p%%40ss@127.0.0.1:%d/b%%20se/" % port, "127.0.0.1:%d" % port),
            ("http://127.0.0.1:0%d/b%%20se/" % port, "127.0.0.1:0%d" % port),
        ]
        for endpoint, host in rows:
            with self.subTest(endpoint=endpoint):
                self.use_endpoint(endpoint)
                result, record = self.exchange(
                    ["put-object", "--bucket", "bucket", "--key", "k", "--body", self.body])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"\n", b""))
                self.assertEqual(record.target, "/b%20se/bucket/k")
                self.assertEqual(record.header("Host"), host)
                self.assertEqual([name for name, _ in record.headers].count("Authorization"), 1)
                self.assert_signed(record, "bucket/k")
                self.assertEqual(self.store.store.object_bytes("bucket", "k"), BODY)

    def test_the_date_of_any_zone_is_signed_as_sent(self):
        # TZ, the zone whose offset the Date carries; a foreign locale must
        # not change the English names.
        rows = [("UTC", "UTC"), ("", "UTC"), ("Pacific/Kiritimati", "Pacific/Kiritimati"),
                ("America/St_Johns", "America/St_Johns"), ("Asia/Kathmandu", "Asia/Kathmandu"),
                ("Nowhere/Atlantis", "UTC")]
        for tz, zone in rows:
            with self.subTest(tz=tz):
                started = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
                result, record = self.exchange(
                    ["delete-object", "--bucket", "bucket", "--key", "missing"],
                    env={"TZ": tz, "LC_ALL": "de_DE.UTF-8"})
                ended = datetime.datetime.now(datetime.timezone.utc)
                self.assertEqual((result.returncode, result.stderr), (0, b""), result.stdout)
                self.assert_signed(record, "bucket/missing")
                sent = email.utils.parsedate_to_datetime(record.header("Date"))
                self.assertTrue(started <= sent <= ended, record.header("Date"))
                self.assertEqual(sent.utcoffset(),
                                 sent.astimezone(zoneinfo.ZoneInfo(zone)).utcoffset())


if __name__ == "__main__":
    unittest.main()
