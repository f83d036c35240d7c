"""delete-object end to end: against the project's local object store, which
checks every signature, and against moto_server, a real implementation of the
service written by others."""

import email.utils
import json
import os
import tempfile
import time
import unittest

import harness
from harness import CliTestCase, MotoTestCase
from own_network import own_network
import own_network as network
import servers

ACCESS_KEY = "AKIDZELTTEST"
SECRET_KEY = "zelt/secret+key"


class DeleteAgainstLocalStore(CliTestCase):
    def setUp(self):
        super().setUp()
        self.store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",))
        self.addCleanup(self.store.stop)
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, self.store.url)

    def delete(self, bucket, key, **kw):
        return self.run_cli(["delete-object", "--bucket", bucket, "--key", key], **kw)

    def test_deletes_the_object_and_prints_the_empty_response(self):
        self.store.store.put_object("bucket", "a b/../c\u00e9", b"data")
        result = self.delete("bucket", "a b/../c\u00e9")
        self.assertEqual(result.stdout, b"\n")
        self.assertEqual(result.returncode, 0)
        self.assertIsNone(self.store.store.object_bytes("bucket", "a b/../c\u00e9"))

    def test_exact_bytes_on_the_wire(self):
        result = self.delete("bucket", "k e/../y")
        self.assertEqual(result.returncode, 0, result.stdout)
        (record,) = self.store.records
        date = record.header("Date")
        authorization = record.header("Authorization")
        self.assertEqual(record.raw, (
            "DELETE /bucket/k%20e/../y HTTP/1.1\r\n"
            "Host: 127.0.0.1:{port}\r\n"
            "User-Agent: zelt-cli/0.0.0\r\n"
            "Authorization: {authorization}\r\n"
            "Date: {date}\r\n"
            "Accept-Encoding: gzip\r\n"
            "\r\n").format(port=self.store.port, authorization=authorization,
                           date=date).encode())

    def test_signature_recomputed_from_the_recorded_request(self):
        result = self.delete("bucket", "folder/k\u00e9y with blanks")
        self.assertEqual(result.returncode, 0, result.stdout)
        (record,) = self.store.records
        string_to_sign = "DELETE\n\n\n%s\nbucket/folder/k\u00e9y with blanks" % record.header(
            "Date")
        self.assertEqual(record.header("Authorization"),
                         harness.authorization(ACCESS_KEY, SECRET_KEY, string_to_sign))

    def test_date_follows_the_time_zone(self):
        for tz, offset in (("UTC", "+0000"), ("Etc/GMT+1", "-0100"), ("Asia/Tokyo", "+0900"),
                           ("", "+0000"), ("No/Such_Zone", "+0000")):
            before = time.time()
            result = self.delete("bucket", "k", env={"TZ": tz})
            self.assertEqual(result.returncode, 0, result.stdout)
            date = self.store.records[-1].header("Date")
            self.assertRegex(date, r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d "
                                   r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                   r"\d{4} \d\d:\d\d:\d\d [+-]\d{4}$")
            self.assertTrue(date.endswith(" " + offset), (tz, date))
            moment = email.utils.parsedate_to_datetime(date).timestamp()
            self.assertLessEqual(abs(moment - before), 5, (tz, date))

    def test_wrong_secret_prints_the_service_error_and_fails(self):
        servers.write_credentials(self.home.path, ACCESS_KEY, "not the secret", self.store.url)
        result = self.delete("bucket", "k")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"<Code>SignatureDoesNotMatch</Code>", result.stdout)
        self.assertTrue(result.stdout.endswith(b"</Error>\n"))

    def test_missing_bucket_prints_the_404_document_and_fails(self):
        result = self.delete("nosuchbucket", "k")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\n<Error>'
                                                 b"<Code>NoSuchBucket</Code>"), result.stdout)
        self.assertEqual(result.stdout.count(b"\n"), 2)

    def test_no_flags_deletes_the_resource_slash(self):
        result = self.delete("", "")
        self.assertEqual(result.returncode, 1)
        (record,) = self.store.records
        # The endpoint ends with its own slash, so the target is "//"; "/" is signed.
        self.assertTrue(record.raw.startswith(b"DELETE // HTTP/1.1\r\n"), record.raw)
        self.assertIn(b"<Code>NoSuchBucket</Code>", result.stdout)

    def test_scripted_responses(self):
        store = self.store.store
        cases = [
            # A redirect is not followed: its own body is the response.
            (dict(status=301, headers=[("Location", "/elsewhere")], body="moved away"),
             b"moved away\n", 1),
            (dict(status=200, body="<Deleted/>", gzip_body=True), b"<Deleted/>\n", 0),
            (dict(status=200, headers=[("Content-Encoding", "deflate")], body="as sent"),
             b"as sent\n", 0),
            (dict(status=200, body="0123456789", close_after=4),
             b"connection closed before the end of the body\n", 1),
            (dict(status=404, body="<Error><Code>NoSuchKey</Code></Error>"),
             b"<Error><Code>NoSuchKey</Code></Error>\n", 1),
            (dict(status=204), b"\n", 0),
            (dict(status=202, body="accepted"), b"accepted\n", 0),
        ]
        for response, printed, status in cases:
            with self.subTest(response=response):
                store.script(method="DELETE", **response)
                result = self.delete("bucket", "k")
                self.assertEqual(result.stdout, printed)
                self.assertEqual(result.returncode, status)
        # Only the one request each: nothing was followed.
        self.assertEqual(len(self.store.records), len(cases))


class DeleteFailures(CliTestCase):
    def test_without_credentials_the_cause_stands_alone(self):
        result = self.run_cli(["delete-object", "--bucket", "b", "--key", "k"])
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[-1], 'unsupported protocol scheme ""')
        self.assertEqual(result.returncode, 1)

    def test_refused_connection_and_bad_urls(self):
        port = harness.refusing_port(self)
        for endpoint, expected in (
                ("http://127.0.0.1:%d/" % port, "connect to 127.0.0.1:%d: connection refused" % port),
                ("http://127.0.0.1:%d/%%zz" % port,
                 'parse http://127.0.0.1:%d/%%zzb/k: invalid URL escape "%%zz"' % port),
                ("http:///", "http: no Host in request URL"),
        ):
            with self.subTest(endpoint=endpoint):
                servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, endpoint)
                result = self.run_cli(["delete-object", "--bucket", "b", "--key", "k"])
                self.assertEqual(result.stdout.decode(), expected + "\n")
                self.assertEqual(result.returncode, 1)

    @own_network()
    def test_a_name_nobody_knows(self):
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY,
                                  "https://zelt-no-such-host.test/")
        result = self.run_cli(["delete-object", "--bucket", "b", "--key", "k"])
        self.assertEqual(result.stdout, b"lookup zelt-no-such-host.test: no such host\n")
        self.assertEqual(result.returncode, 1)
        self.assertNotEqual(network.responder.asked("zelt-no-such-host.test"), [])

    @own_network({"zelt-store.test": "127.0.0.1"})
    def test_a_name_is_looked_up_and_sent_as_the_host(self):
        store = servers.LocalStore({ACCESS_KEY: SECRET_KEY}, buckets=("bucket",))
        self.addCleanup(store.stop)
        store.store.put_object("bucket", "k", b"x")
        servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY,
                                  "http://zelt-store.test:%d/" % store.port)
        result = self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"])
        self.assertEqual((result.returncode, result.stdout), (0, b"\n"))
        self.assertIn(b"\r\nHost: zelt-store.test:%d\r\n" % store.port, store.records[-1].raw)
        self.assertIsNone(store.store.object_bytes("bucket", "k"))
        self.assertNotEqual(network.responder.asked("zelt-store.test"), [])


class DeleteAgainstStoreProcess(CliTestCase):
    """The store as a command of its own, as the demo starts it."""

    def test_records_and_scripted_responses(self):
        directory = tempfile.TemporaryDirectory(prefix="zelt-store-run-")
        self.addCleanup(directory.cleanup)
        records = os.path.join(directory.name, "records")
        os.mkdir(records)
        script = os.path.join(directory.name, "script.json")
        with open(script, "w") as f:
            json.dump([{"method": "DELETE", "path": "/bucket/scripted", "status": 404,
                        "body": "<Error><Code>NoSuchKey</Code></Error>"}], f)
        with servers.start_store(ACCESS_KEY, SECRET_KEY, buckets=("bucket",),
                                 record_dir=records, script=script) as store:
            servers.write_credentials(self.home.path, ACCESS_KEY, SECRET_KEY, store.url)
            first = self.run_cli(["delete-object", "--bucket", "bucket", "--key", "scripted"])
            second = self.run_cli(["delete-object", "--bucket", "bucket", "--key", "k"])
        self.assertEqual(first.stdout, b"<Error><Code>NoSuchKey</Code></Error>\n")
        self.assertEqual(first.returncode, 1)
        self.assertEqual(second.stdout, b"\n")
        self.assertEqual(second.returncode, 0)
        self.assertEqual(sorted(os.listdir(records)), ["0001.http", "0002.http"])
        with open(os.path.join(records, "0002.http"), "rb") as f:
            self.assertTrue(f.read().startswith(b"DELETE /bucket/k HTTP/1.1\r\nHost: "))


class DeleteAgainstMoto(MotoTestCase):
    def test_deletes_an_object_the_service_holds(self):
        self.assertEqual(self.request("PUT", "/zelt-bucket")[0], 200)
        self.assertEqual(self.request("PUT", "/zelt-bucket/dir/key%20with%20blanks", b"bytes")[0], 200)
        result = self.run_cli(["delete-object", "--bucket", "zelt-bucket",
                               "--key", "dir/key with blanks"])
        self.assertEqual(result.stdout, b"\n")
        self.assertEqual(result.returncode, 0)
        status, body = self.request("GET", "/zelt-bucket/dir/key%20with%20blanks")
        self.assertEqual(status, 404)
        self.assertIn(b"NoSuchKey", body)

    def test_missing_bucket_prints_the_services_error_document(self):
        result = self.run_cli(["delete-object", "--bucket", "zelt-missing", "--key", "k"])
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout.decode(), r"(?s)^<\?xml.*<Code>NoSuchBucket</Code>.*\n$")


if __name__ == "__main__":
    unittest.main()
