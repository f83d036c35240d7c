"""A hostile HTTP peer for the fault tests: a loopback server that reads each
request's head and then plays a script of raw steps, so it can respond with bytes
no real server would send, break a connection off with a reset, trickle, say
nothing at all, hold a response until other requests have come, or send a body
of any size. It keeps the head of every request it receives, and the length and
MD5 of every request body it drains."""

import hashlib
import re
import socket
import ssl
import struct
import threading
import time

MAX_HEAD = 1 << 16
# No connection is held longer than this, so a broken client cannot hang a test.
CONNECTION_LIMIT = 60


def send(data):
    """Sends the bytes as they are."""
    return ("send", data)


def trickle(data, interval, piece=1):
    """Sends the bytes a piece at a time (one byte unless told), each piece after
    the interval (seconds)."""
    return ("trickle", data, interval, piece)


def hold(seconds):
    """Says nothing for a while (or until the client goes away)."""
    return ("hold", seconds)


def rendezvous(barrier):
    """Waits until as many connections as the threading.Barrier counts have come
    to it, so that their responses leave at the same moment."""
    return ("rendezvous", barrier)


def repeat(data, times):
    """Sends the bytes the given number of times: a large body without holding it."""
    return ("repeat", data, times)


DRAIN = ("drain",)  # reads the request's body (its Content-Length), kept as (length, md5)
RESET = ("reset",)  # ends the connection with a TCP reset
CLOSE = ("close",)  # ends the connection in order (under TLS without close_notify)
TLS_CLOSE = ("tls_close",)  # under TLS, sends close_notify first


def response(status, headers=(), body=b"", reason=b"Whatever"):
    """The bytes of a well-formed HTTP/1.1 response, with Content-Length unless given."""
    head = b"HTTP/1.1 %d %s\r\n" % (status, reason)
    names = {name.lower() for name, _ in headers}
    for name, value in headers:
        head += name.encode() + b": " + value.encode() + b"\r\n"
    if not names & {"content-length", "transfer-encoding"}:
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"\r\n" + body


class RawPeer:
    """Serves connections one after another; connection n plays scripts[n], the
    last script again for any connection beyond. With tls_cert and tls_key it
    speaks TLS first."""

    def __init__(self, scripts, tls_cert=None, tls_key=None):
        self.scripts = scripts
        self.heads = []
        self.bodies = []  # (length, md5 hex digest) of each drained request body
        self.errors = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        scheme = "http"
        self._tls = None
        if tls_cert:
            scheme = "https"
            self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._tls.load_cert_chain(tls_cert, tls_key)
        self.url = "%s://127.0.0.1:%d/" % (scheme, self.port)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        count = 0
        while not self._stopping.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            script = self.scripts[min(count, len(self.scripts) - 1)]
            count += 1
            threading.Thread(target=self._play, args=(connection, script), daemon=True).start()

    def _play(self, connection, script):
        connection.settimeout(CONNECTION_LIMIT)
        try:
            if self._tls is not None:
                connection = self._tls.wrap_socket(connection, server_side=True)
            received = self._read_head(connection)
            if received is None:
                return
            head, early = received
            self.heads.append(head)
            for step in script:
                if not self._step(connection, step, head, early):
                    return
        except (OSError, ssl.SSLError) as error:
            self.errors.append(error)
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def _step(self, connection, step, head, early):
        kind = step[0]
        if kind == "send":
            connection.sendall(step[1])
        elif kind == "repeat":
            for _ in range(step[2]):
                connection.sendall(step[1])
        elif kind == "drain":
            self.bodies.append(self._drain(connection, head, early))
        elif kind == "trickle":
            data, interval, piece = step[1:]
            for i in range(0, len(data), piece):
                time.sleep(interval)
                connection.sendall(data[i:i + piece])
        elif kind == "hold":
            deadline = time.monotonic() + step[1]
            connection.settimeout(0.2)
            while time.monotonic() < deadline and not self._stopping.is_set():
                try:
                    if connection.recv(4096) == b"":
                        return False  # the client has gone
                except socket.timeout:
                    continue
            connection.settimeout(CONNECTION_LIMIT)
        elif kind == "rendezvous":
            step[1].wait(CONNECTION_LIMIT)
        elif kind == "reset":
            # A zero linger time makes close() send a reset (also under TLS: no close_notify).
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            connection.close()
            return False
        elif kind == "close":
            return False
        elif kind == "tls_close":
            connection.settimeout(5)  # the client may close without answering in kind
            connection.unwrap()
            return False
        return True

    @staticmethod
    def _read_head(connection):
        """The request head, and what came after it in the same reads."""
        data = b""
        while b"\r\n\r\n" not in data:
            piece = connection.recv(4096)
            if not piece or len(data) > MAX_HEAD:
                return None
            data += piece
        head, early = data.split(b"\r\n\r\n", 1)
        return head + b"\r\n\r\n", early

    @staticmethod
    def _drain(connection, head, early):
        found = re.search(rb"\r\ncontent-length: *(\d+)", head, re.IGNORECASE)
        left = int(found.group(1)) if found else 0
        first = early[:left]
        digest = hashlib.md5(first)
        left -= len(first)
        length = len(first)
        buffer = bytearray(1 << 20)
        while left > 0:
            n = connection.recv_into(buffer, min(left, len(buffer)))
            if n == 0:
                break
            digest.update(memoryview(buffer)[:n])
            left -= n
            length += n
        return length, digest.hexdigest()

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=10)
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
