"""list-objects end to end: the listing converted to one line of JSON, against
the project's local object store and against moto_server."""

import json
import unittest
import urllib.parse

import harness
from harness import CliTestCase, MotoTestCase
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"


def parse_output(test, result):
    """The output is one JSON line followed by an empty line."""
    text = result.stdout.decode()
    test.assertTrue(text.endswith("\n\n"), text)
    test.assertEqual(text.count("\n"), 2, text)
    return json.loads(text[:-2])


def contents_keys(listing):
    contents = listing["ListBucketResult"].get("Contents")
    if contents is None:
        return []
    if isinstance(contents, dict):
        return [contents["Key"]]
    return [entry["Key"] for entry in contents]


class ListAgainstLocalStore(CliTestCase):
    def setUp(self):
        super().setUp()
        self.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket", "empty"))
        self.addCleanup(self.store.stop)
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, self.store.url)

    def list(self, bucket):
        return self.run_cli(["list-objects", "--bucket", bucket])

    def test_empty_bucket_has_no_contents(self):
        result = self.list("empty")
        self.assertEqual(result.returncode, 0, result.stdout)
        listing = parse_output(self, result)
        self.assertEqual(listing["ListBucketResult"]["Name"], "empty")
        self.assertNotIn("Contents", listing["ListBucketResult"])

    def test_one_entry_is_an_object_several_are_an_array(self):
        self.store.store.put_object("bucket", "only", b"12345")
        one = parse_output(self, self.list("bucket"))["ListBucketResult"]
        self.assertIsInstance(one["Contents"], dict)
        self.assertEqual(one["Contents"]["Key"], "only")
        self.assertEqual(one["Contents"]["Size"], "5")  # numbers stay strings

        for key in ("a & b", "<tag>", "gr\u00fc\u00dfe/\u00e9t\u00e9"):
            self.store.store.put_object("bucket", key, b"x")
        several = parse_output(self, self.list("bucket"))
        self.assertIsInstance(several["ListBucketResult"]["Contents"], list)
        self.assertEqual(sorted(contents_keys(several)),
                         sorted(["only", "a & b", "<tag>", "gr\u00fc\u00dfe/\u00e9t\u00e9"]))

    def test_markup_characters_are_escaped_in_the_json_text(self):
        self.store.store.put_object("bucket", "a&b<c>", b"x")
        text = self.list("bucket").stdout.decode()
        self.assertIn('"Key": "a\\u0026b\\u003cc\\u003e"', text)

    def test_request_names_the_bucket_alone_and_signs_it(self):
        result = self.list("bucket")
        self.assertEqual(result.returncode, 0, result.stdout)
        (record,) = self.store.records
        self.assertTrue(record.raw.startswith(b"GET /bucket HTTP/1.1\r\n"), record.raw)
        string_to_sign = "GET\n\n\n%s\nbucket" % record.header("Date")
        self.assertEqual(record.header("Authorization"),
                         harness.authorization(ACCESS_KEY, SECRET_KEY, string_to_sign))

    def test_missing_bucket_prints_the_error_document_as_json_and_fails(self):
        result = self.list("no-such-bucket")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(parse_output(self, result)["Error"]["Code"], "NoSuchBucket")

    def test_empty_body_prints_the_empty_json_string(self):
        self.store.store.script(status=200, body=b"")
        result = self.list("bucket")
        self.assertEqual(result.stdout, b'""\n\n')
        self.assertEqual(result.returncode, 0)

    def test_exchange_failure_is_one_line_and_status_1(self):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, "")
        result = self.list("b")
        self.assertEqual(result.stdout, b'Get b: unsupported protocol scheme ""\n')
        self.assertEqual(result.returncode, 1)


class ListAgainstMoto(MotoTestCase):
    def test_zero_one_and_many_objects(self):
        self.assertEqual(self.request("PUT", "/zelt-list")[0], 200)
        listing = parse_output(self, self.run_cli(["list-objects", "--bucket", "zelt-list"]))
        self.assertEqual(contents_keys(listing), [])

        self.request("PUT", "/zelt-list/first", b"1")
        result = self.run_cli(["list-objects", "--bucket", "zelt-list"])
        self.assertEqual(result.returncode, 0)
        listing = parse_output(self, result)
        self.assertIsInstance(listing["ListBucketResult"]["Contents"], dict)
        self.assertIn("-xmlns", listing["ListBucketResult"])

        for key in ("a & b", "<x>", "\u00e9t\u00e9"):
            self.request("PUT", urllib.parse.quote("/zelt-list/" + key), b"22")
        listing = parse_output(self, self.run_cli(["list-objects", "--bucket", "zelt-list"]))
        self.assertEqual(sorted(contents_keys(listing)),
                         sorted(["first", "a & b", "<x>", "\u00e9t\u00e9"]))

    def test_missing_bucket(self):
        result = self.run_cli(["list-objects", "--bucket", "zelt-missing-bucket"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(parse_output(self, result)["Error"]["Code"], "NoSuchBucket")


if __name__ == "__main__":
    unittest.main()
