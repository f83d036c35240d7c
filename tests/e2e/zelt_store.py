#!/usr/bin/env python3
"""A local object store that speaks the Zelt REST interface, for tests and demos.

It keeps buckets and objects in a temporary directory, checks every request's
signature (HMAC-SHA1 over method, Content-MD5, Content-Type, Date and the
resource without its leading slash, keyed by the secret of the access key
named in "Authorization: AWS <key>:<signature>"), and responds like a real
service: XML error documents with 403, 404, 400 or 409, a ListBucketResult
for a bucket listing, objects streamed from and to disk so that large
transfers keep its memory small.

For wire tests it records each request's raw bytes and can play scripted
responses (redirects, gzip bodies, a connection closed in the middle of a body,
error documents, empty responses) in place of its own.

Command line:
    zelt_store.py --access-key AK --secret-key SK [--host 127.0.0.1] [--port 0]
                  [--bucket NAME ...] [--data-dir DIR] [--record-dir DIR]
                  [--script FILE] [--tls-cert FILE --tls-key FILE] [--base-path /p/]
It prints the port it listens on as the first line of standard output and
serves until it is terminated.
"""

import argparse
import base64
import datetime
import email.utils
import gzip
import hashlib
import hmac
import json
import os
import shutil
import signal
import socket
import socketserver
import ssl
import sys
import tempfile
import threading
import urllib.parse
import uuid
from xml.sax.saxutils import escape

CHUNK = 1 << 20
MAX_HEAD = 1 << 16
RECORDED_BODY_LIMIT = 1 << 16  # bytes of each request body kept in a record
MAX_KEYS = 1000
ALLOWED_SKEW = datetime.timedelta(minutes=15)
XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'
NAMESPACE = "http://zelt.invalid/doc/2006-03-01/"

ERROR_TEXTS = {
    "AccessDenied": (403, "Access Denied"),
    "InvalidAccessKeyId": (403, "The access key Id you provided does not exist in our records."),
    "SignatureDoesNotMatch": (403, "The request signature we calculated does not match the "
                                   "signature you provided. Check your key and signing method."),
    "RequestTimeTooSkewed": (403, "The difference between the request time and the current "
                                  "time is too large."),
    "NoSuchBucket": (404, "The specified bucket does not exist"),
    "NoSuchKey": (404, "The specified key does not exist."),
    "BadDigest": (400, "The Content-MD5 you specified did not match what we received."),
    "InvalidDigest": (400, "The Content-MD5 you specified is not valid."),
    "IncompleteBody": (400, "You did not provide the number of bytes specified by the "
                            "Content-Length HTTP header."),
    "BucketNotEmpty": (409, "The bucket you tried to delete is not empty"),
    "MethodNotAllowed": (405, "The specified method is not allowed against this resource."),
}
REASONS = {200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found",
           303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
           400: "Bad Request", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           409: "Conflict", 500: "Internal Server Error", 503: "Service Unavailable"}


class Request:
    """One parsed request: its head as received and a reader of its body."""

    def __init__(self, raw_head, method, target, version, headers):
        self.raw_head = raw_head
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers  # [(name, value)] as received

    def header(self, name, default=None):
        lower = name.lower()
        for field, value in self.headers:
            if field.lower() == lower:
                return value
        return default

    @property
    def path(self):
        return self.target.split("?", 1)[0]


class Record:
    """What a request brought: its raw head, the first bytes of its body, its length."""

    def __init__(self, request):
        self.head = request.raw_head
        self.method = request.method
        self.target = request.target
        self.headers = request.headers
        self.body = b""
        self.body_length = 0
        self.client_hello = b""

    @property
    def raw(self):
        return self.head + self.body

    def header(self, name, default=None):
        lower = name.lower()
        for field, value in self.headers:
            if field.lower() == lower:
                return value
        return default


class Store:
    """Buckets, objects, credentials, scripted responses and the record of requests."""

    def __init__(self, credentials, data_dir=None, base_path="/", record_dir=None,
                 clock_check=True):
        self.credentials = {k.encode() if isinstance(k, str) else k:
                            v.encode() if isinstance(v, str) else v
                            for k, v in credentials.items()}
        self._own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="zelt-store-")
        self.base_path = base_path if base_path.endswith("/") else base_path + "/"
        self.record_dir = record_dir
        self.clock_check = clock_check
        self.lock = threading.Lock()
        self.buckets = {}  # name (bytes) -> {key (bytes): (path, size, etag, mtime)}
        self.records = []
        self.rules = []

    # --- set-up --------------------------------------------------------------

    def create_bucket(self, name):
        name = name.encode() if isinstance(name, str) else name
        with self.lock:
            self.buckets.setdefault(name, {})

    def put_object(self, bucket, key, data):
        """Stores an object directly, without a request."""
        bucket = bucket.encode() if isinstance(bucket, str) else bucket
        key = key.encode() if isinstance(key, str) else key
        path = self._new_object_path()
        with open(path, "wb") as f:
            f.write(data)
        self._commit(bucket, key, path, len(data), hashlib.md5(data).hexdigest())

    def object_bytes(self, bucket, key):
        bucket = bucket.encode() if isinstance(bucket, str) else bucket
        key = key.encode() if isinstance(key, str) else key
        with self.lock:
            entry = self.buckets.get(bucket, {}).get(key)
        if entry is None:
            return None
        with open(entry[0], "rb") as f:
            return f.read()

    def script(self, status=200, headers=(), body=b"", method=None, path=None, repeat=False,
               gzip_body=False, close_after=None, signed=False, reason=None):
        """Responds to the next request that matches method and path (any, when None) with
        the given status, headers and body instead of the store's own response.
        gzip_body compresses the body and says so; close_after sends only that many
        bytes of the body and then closes the connection; signed keeps the
        signature check in front of the scripted response."""
        rule = {"status": status, "headers": [list(h) for h in headers],
                "body": body.encode() if isinstance(body, str) else body, "method": method,
                "path": path, "repeat": repeat, "gzip": gzip_body, "close_after": close_after,
                "signed": signed, "reason": reason}
        with self.lock:
            self.rules.append(rule)

    def load_script(self, path):
        with open(path, encoding="utf-8") as f:
            for rule in json.load(f):
                rule = dict(rule)
                if "body_base64" in rule:
                    rule["body"] = base64.b64decode(rule.pop("body_base64"))
                if "gzip" in rule:
                    rule["gzip_body"] = rule.pop("gzip")
                self.script(**rule)

    def close(self):
        if self._own_dir:
            shutil.rmtree(self.data_dir, ignore_errors=True)

    # --- requests ------------------------------------------------------------

    def _take_rule(self, request):
        with self.lock:
            for i, rule in enumerate(self.rules):
                if rule["method"] not in (None, request.method):
                    continue
                if rule["path"] not in (None, request.path, request.target):
                    continue
                if not rule["repeat"]:
                    del self.rules[i]
                return rule
        return None

    def _keep_record(self, record):
        with self.lock:
            self.records.append(record)
            number = len(self.records)
        if self.record_dir:
            name = os.path.join(self.record_dir, "%04d.http" % number)
            with open(name, "wb") as f:
                f.write(record.raw)

    def resource_of(self, request):
        """The signed resource: the percent-decoded path below the base path, as bytes."""
        path = urllib.parse.unquote_to_bytes(request.path)
        base = self.base_path.encode()
        if path.startswith(base):
            return path[len(base):]
        return path.lstrip(b"/")

    def check_signature(self, request):
        """None when the request is signed by a known key, else the error to respond with."""
        authorization = request.header("Authorization")
        resource = self.resource_of(request)
        if not authorization or not authorization.startswith("AWS ") or ":" not in authorization:
            return error_document("AccessDenied", resource)
        access_key, _, provided = authorization[4:].rpartition(":")
        secret = self.credentials.get(access_key.encode("latin-1"))
        if secret is None:
            return error_document("InvalidAccessKeyId", resource,
                                  {"AWSAccessKeyId": access_key})
        date = request.header("Date", "")
        # The service signs the content digest of a body of one byte or more only:
        # an empty upload carries the digest of zero bytes but signs an empty line.
        digest = request.header("Content-MD5", "")
        if request.header("Content-Length") == "0":
            digest = ""
        string_to_sign = b"\n".join([
            request.method.encode(), digest.encode("latin-1"),
            request.header("Content-Type", "").encode("latin-1"), date.encode("latin-1"),
            resource])
        expected = base64.b64encode(hmac.new(secret, string_to_sign, hashlib.sha1).digest())
        if not hmac.compare_digest(expected, provided.encode("latin-1")):
            return error_document("SignatureDoesNotMatch", resource, {
                "AWSAccessKeyId": access_key, "SignatureProvided": provided,
                "StringToSign": string_to_sign.decode("utf-8", "replace")})
        if self.clock_check:
            try:
                moment = email.utils.parsedate_to_datetime(date)
            except (TypeError, ValueError):
                moment = None
            now = datetime.datetime.now(datetime.timezone.utc)
            if moment is None or moment.tzinfo is None or abs(now - moment) > ALLOWED_SKEW:
                return error_document("RequestTimeTooSkewed", resource, {"RequestTime": date})
        return None

    def _new_object_path(self):
        return os.path.join(self.data_dir, uuid.uuid4().hex)

    def _commit(self, bucket, key, path, size, etag):
        with self.lock:
            objects = self.buckets.get(bucket)
            if objects is None:
                os.unlink(path)
                return False
            old = objects.get(key)
            objects[key] = (path, size, etag, datetime.datetime.now(datetime.timezone.utc))
        if old is not None:
            os.unlink(old[0])
        return True

    def respond(self, connection, request, body_reader):
        """Responds to one request on the connection; returns False when it must close."""
        record = Record(request)
        rule = self._take_rule(request)
        if rule is not None:
            sink = RecordingSink(record)
            if not body_reader.drain(sink):
                self._keep_record(record)
                return False
            self._keep_record(record)
            if rule["signed"]:
                failure = self.check_signature(request)
                if failure is not None:
                    return send_response(connection, *failure)
            return send_scripted(connection, rule)

        failure = self.check_signature(request)
        if failure is not None:
            ok = body_reader.drain(RecordingSink(record))
            self._keep_record(record)
            send_response(connection, *failure)
            return ok

        resource = self.resource_of(request)
        bucket, _, key = resource.partition(b"/")
        method = request.method
        if method == "PUT" and key:
            return self._put_object(connection, request, record, body_reader, bucket, key,
                                    resource)
        ok = body_reader.drain(RecordingSink(record))
        self._keep_record(record)
        if not ok:
            return False
        with self.lock:
            objects = self.buckets.get(bucket)
            entry = objects.get(key) if objects is not None and key else None
            listing = sorted(objects.items()) if objects is not None and not key else None
        if method == "PUT":
            self.create_bucket(bucket)
            return send_response(connection, 200, [("Location", "/" + bucket.decode("utf-8",
                                                                                   "replace"))])
        if objects is None:
            return send_response(connection, *error_document("NoSuchBucket", resource,
                                                           {"BucketName": bucket}))
        if method == "GET" and not key:
            return send_response(connection, 200, [("Content-Type", "application/xml")],
                               listing_document(bucket, listing))
        if method == "GET":
            if entry is None:
                return send_response(connection, *error_document("NoSuchKey", resource,
                                                               {"Key": key}))
            return send_object(connection, entry)
        if method == "DELETE" and key:
            with self.lock:
                removed = objects.pop(key, None)
            if removed is not None:
                os.unlink(removed[0])
            return send_response(connection, 204, [])
        if method == "DELETE":
            with self.lock:
                if objects:
                    empty = False
                else:
                    empty = True
                    self.buckets.pop(bucket, None)
            if not empty:
                return send_response(connection, *error_document("BucketNotEmpty", resource,
                                                               {"BucketName": bucket}))
            return send_response(connection, 204, [])
        return send_response(connection, *error_document("MethodNotAllowed", resource,
                                                       {"Method": method}))

    def _put_object(self, connection, request, record, body_reader, bucket, key, resource):
        with self.lock:
            exists = bucket in self.buckets
        if not exists:
            ok = body_reader.drain(RecordingSink(record))
            self._keep_record(record)
            send_response(connection, *error_document("NoSuchBucket", resource,
                                                    {"BucketName": bucket}))
            return ok
        path = self._new_object_path()
        digest = hashlib.md5()
        with open(path, "wb") as f:
            sink = RecordingSink(record, f, digest)
            complete = body_reader.drain(sink)
        self._keep_record(record)
        if not complete:
            os.unlink(path)
            send_response(connection, *error_document("IncompleteBody", resource))
            return False
        claimed = request.header("Content-MD5")
        if claimed is not None:
            try:
                claimed_digest = base64.b64decode(claimed, validate=True)
            except ValueError:
                claimed_digest = b""
            if len(claimed_digest) != 16:
                os.unlink(path)
                return send_response(connection, *error_document("InvalidDigest", resource))
            if claimed_digest != digest.digest():
                os.unlink(path)
                return send_response(connection, *error_document("BadDigest", resource))
        etag = digest.hexdigest()
        if not self._commit(bucket, key, path, record.body_length, etag):
            return send_response(connection, *error_document("NoSuchBucket", resource,
                                                           {"BucketName": bucket}))
        return send_response(connection, 200, [("ETag", '"%s"' % etag)])


class RecordingSink:
    """Where a request body goes: the record keeps its first bytes, a file and a
    digest (for an upload) get all of it."""

    def __init__(self, record, file=None, digest=None):
        self.record = record
        self.file = file
        self.digest = digest

    def write(self, data):
        record = self.record
        if len(record.body) < RECORDED_BODY_LIMIT:
            record.body += data[:RECORDED_BODY_LIMIT - len(record.body)]
        record.body_length += len(data)
        if self.file is not None:
            self.file.write(data)
        if self.digest is not None:
            self.digest.update(data)


class BodyReader:
    """The body of one request, by Content-Length or chunked, read in pieces."""

    def __init__(self, stream, request):
        self.stream = stream
        self.chunked = (request.header("Transfer-Encoding", "").lower() == "chunked")
        length = request.header("Content-Length")
        self.length = int(length) if length and length.isdigit() else 0

    def drain(self, sink):
        """Passes the whole body to sink; False when the connection ended early."""
        if self.chunked:
            return self._drain_chunked(sink)
        remaining = self.length
        while remaining > 0:
            data = self.stream.read(min(CHUNK, remaining))
            if not data:
                return False
            sink.write(data)
            remaining -= len(data)
        return True

    def _drain_chunked(self, sink):
        while True:
            line = self.stream.readline(MAX_HEAD)
            if not line:
                return False
            size = int(line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while True:  # trailers up to the empty line
                    line = self.stream.readline(MAX_HEAD)
                    if not line or line in (b"\r\n", b"\n"):
                        return bool(line)
            while size > 0:
                data = self.stream.read(min(CHUNK, size))
                if not data:
                    return False
                sink.write(data)
                size -= len(data)
            self.stream.readline(MAX_HEAD)


def error_document(code, resource, extra=None):
    status, message = ERROR_TEXTS[code]
    parts = ["<Error><Code>%s</Code><Message>%s</Message>" % (code, escape(message))]
    for name, value in (extra or {}).items():
        if isinstance(value, bytes):
            value = value.decode("utf-8", "replace")
        parts.append("<%s>%s</%s>" % (name, escape(value), name))
    parts.append("<Resource>/%s</Resource><RequestId>%s</RequestId></Error>"
                 % (escape(resource.decode("utf-8", "replace")), uuid.uuid4().hex[:16].upper()))
    body = (XML_DECLARATION + "".join(parts)).encode()
    return status, [("Content-Type", "application/xml")], body


def listing_document(bucket, objects):
    truncated = len(objects) > MAX_KEYS
    parts = [XML_DECLARATION, '<ListBucketResult xmlns="%s">' % NAMESPACE,
             "<Name>%s</Name><Prefix></Prefix><Marker></Marker>" % escape(
                 bucket.decode("utf-8", "replace")),
             "<MaxKeys>%d</MaxKeys><IsTruncated>%s</IsTruncated>" % (
                 MAX_KEYS, "true" if truncated else "false")]
    for key, (_, size, etag, mtime) in objects[:MAX_KEYS]:
        parts.append(
            "<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>&quot;%s&quot;</ETag>"
            "<Size>%d</Size><StorageClass>STANDARD</StorageClass></Contents>" % (
                escape(key.decode("utf-8", "replace")),
                mtime.strftime("%Y-%m-%dT%H:%M:%S.000Z"), etag, size))
    parts.append("</ListBucketResult>")
    return "".join(parts).encode()


def status_line(status, reason=None):
    return ("HTTP/1.1 %d %s\r\n" % (status, reason or REASONS.get(status, "Status"))).encode()


def head_bytes(status, headers, reason=None):
    lines = [status_line(status, reason)]
    lines += [("%s: %s\r\n" % (name, value)).encode("latin-1") for name, value in headers]
    lines.append(b"\r\n")
    return b"".join(lines)


def send_response(connection, status, headers, body=b""):
    names = {name.lower() for name, _ in headers}
    headers = list(headers)
    if "date" not in names:
        headers.append(("Date", email.utils.formatdate(usegmt=True)))
    if status not in (204, 304) and "content-length" not in names:
        headers.append(("Content-Length", str(len(body))))
    connection.sendall(head_bytes(status, headers) + body)
    return True


def send_object(connection, entry):
    path, size, etag, mtime = entry
    headers = [("Content-Type", "application/octet-stream"), ("Content-Length", str(size)),
               ("ETag", '"%s"' % etag),
               ("Last-Modified", email.utils.format_datetime(mtime, usegmt=True)),
               ("Date", email.utils.formatdate(usegmt=True))]
    connection.sendall(head_bytes(200, headers))
    with open(path, "rb") as f:
        if isinstance(connection, ssl.SSLSocket):
            while True:
                data = f.read(CHUNK * 4)
                if not data:
                    break
                connection.sendall(data)
        else:
            connection.sendfile(f)
    return True


def send_scripted(connection, rule):
    body = rule["body"]
    headers = [tuple(h) for h in rule["headers"]]
    if rule["gzip"]:
        body = gzip.compress(body)
        headers.append(("Content-Encoding", "gzip"))
    names = {name.lower() for name, _ in headers}
    status = rule["status"]
    if "content-length" not in names and "transfer-encoding" not in names and status != 204:
        headers.append(("Content-Length", str(len(body))))
    if rule["close_after"] is not None:
        connection.sendall(head_bytes(status, headers, rule["reason"])
                           + body[:rule["close_after"]])
        return False
    connection.sendall(head_bytes(status, headers, rule["reason"]) + body)
    return True


def read_head(stream):
    """The raw head of the next request, or None at the end of the connection."""
    raw = b""
    while True:
        line = stream.readline(MAX_HEAD)
        if not line:
            return None
        if not raw and line in (b"\r\n", b"\n"):
            continue  # stray line ends between requests
        raw += line
        if line in (b"\r\n", b"\n") or len(raw) > MAX_HEAD:
            return raw


def parse_head(raw):
    lines = raw.decode("latin-1").split("\r\n")
    method, target, version = (lines[0].split(" ", 2) + ["", ""])[:3]
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, _, value = line.partition(":")
        headers.append((name.strip(), value.strip()))
    return Request(raw, method, target, version, headers)


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.client_hello = b""
        context = self.server.tls_context
        if context is not None:
            self.request.settimeout(10)
            try:
                self.client_hello = self.request.recv(4096, socket.MSG_PEEK)
                self.request = context.wrap_socket(self.request, server_side=True)
            except (OSError, ssl.SSLError):
                self.request = None
                return
        self.request.settimeout(60)

    def handle(self):
        if self.request is None:
            return
        if self.server.tls_context is None and self._starts_tls_handshake():
            # A TLS client on the plain port: respond in plain HTTP, as servers do.
            self.request.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
            return
        store = self.server.store
        stream = self.request.makefile("rb")
        try:
            while True:
                raw = read_head(stream)
                if raw is None:
                    return
                request = parse_head(raw)
                reader = BodyReader(stream, request)
                before = len(store.records)
                keep = store.respond(self.request, request, reader)
                if self.client_hello and len(store.records) > before:
                    store.records[before].client_hello = self.client_hello
                    self.client_hello = b""
                connection = (request.header("Connection") or "").lower()
                if not keep or connection == "close" or request.version == "HTTP/1.0":
                    return
        except (OSError, ValueError, ssl.SSLError):
            return
        finally:
            stream.close()

    def finish(self):
        # A TLS connection is a socket of its own, which socketserver does not close.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.close()

    def _starts_tls_handshake(self):
        try:
            first = self.request.recv(1, socket.MSG_PEEK)
        except OSError:
            return False
        return first == b"\x16"


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class Server6(Server):
    address_family = socket.AF_INET6


def serve(store, host="127.0.0.1", port=0, tls_cert=None, tls_key=None):
    """Starts serving in a thread of this process; returns the server (its port is
    server.server_address[1]; stop it with server.shutdown() and server.server_close())."""
    server = (Server6 if ":" in host else Server)((host, port), Handler)
    server.store = store
    server.tls_context = None
    if tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls_cert, tls_key)
        context.set_alpn_protocols(["http/1.1"])
        server.tls_context = context
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def main(argv=None):
    parser = argparse.ArgumentParser(description="A local object store for trying zelt-cli.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--access-key", action="append", required=True)
    parser.add_argument("--secret-key", action="append", required=True)
    parser.add_argument("--bucket", action="append", default=[])
    parser.add_argument("--data-dir")
    parser.add_argument("--record-dir")
    parser.add_argument("--script")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--base-path", default="/")
    args = parser.parse_args(argv)
    if len(args.access_key) != len(args.secret_key):
        parser.error("give one --secret-key for each --access-key")

    store = Store(dict(zip(args.access_key, args.secret_key)), data_dir=args.data_dir,
                  base_path=args.base_path, record_dir=args.record_dir)
    for bucket in args.bucket:
        store.create_bucket(bucket)
    if args.script:
        store.load_script(args.script)
    server = serve(store, args.host, args.port, args.tls_cert, args.tls_key)
    print(server.server_address[1], flush=True)

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    stop.wait()
    server.shutdown()
    server.server_close()
    store.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
