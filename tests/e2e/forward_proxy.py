"""A small HTTP proxy for the tests, on loopback: it forwards absolute-form
requests and opens CONNECT tunnels, resolving host names through a table of its
own, so a made-up name reaches a local server only through the proxy. It keeps
the head of every request it receives. Given a certificate it is an https proxy:
the client speaks TLS to the proxy itself, and inside it plain requests or
CONNECT as before; with tls_close_notify it ends that TLS in order (close_notify)
once the server's side has ended."""

import select
import socket
import socketserver
import ssl
import threading

MAX_HEAD = 1 << 16


def _read_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(4096)
        if not piece:
            return None, b""
        data += piece
        if len(data) > MAX_HEAD:
            return None, b""
    head, _, rest = data.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", rest


def relay(client, upstream, idle=30):
    """Carries bytes both ways until both sides have ended, or one fails or stays
    silent for idle seconds. One thread does all of it: an https proxy's client
    socket is one TLS connection, and OpenSSL does not let one thread read it
    while another writes it (a tunnelled server's session tickets travel back
    while the request travels out)."""
    other = {client: upstream, upstream: client}
    reading = [client, upstream]
    while reading:
        # Bytes a TLS socket has already decrypted are invisible to select.
        ready = [s for s in reading if isinstance(s, ssl.SSLSocket) and s.pending()]
        if not ready:
            ready, _, _ = select.select(reading, [], [], idle)
            if not ready:
                return
        for source in ready:
            target = other[source]
            try:
                source.settimeout(0)
                try:
                    data = source.recv(65536)
                except (ssl.SSLWantReadError, BlockingIOError):
                    continue  # part of a TLS record, or no application data in it
                finally:
                    source.settimeout(idle)
                if data:
                    target.sendall(data)
                    continue
                reading.remove(source)
                if isinstance(target, ssl.SSLSocket):
                    # Its shutdown would drop the TLS layer under the other
                    # direction: the exchange ends here.
                    return
                target.shutdown(socket.SHUT_WR)
            except OSError:
                return


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        client.settimeout(30)
        if self.server.tls_context is not None:
            try:
                client = self.server.tls_context.wrap_socket(client, server_side=True)
            except (ssl.SSLError, OSError):
                return  # a client that does not trust the proxy gives up here
        try:
            self._serve(client)
        finally:
            client.close()

    def _serve(self, client):
        head, rest = _read_head(client)
        if head is None:
            return
        self.server.heads.append(head)
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        method, target, _ = (request_line.split(" ") + ["", ""])[:3]
        if method == "CONNECT":
            authority = target
        elif target.startswith("http://"):
            authority = target[len("http://"):].split("/", 1)[0]
        else:
            client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = authority.rpartition(":") if ":" in authority else (authority, "", "80")
        address = self.server.hosts.get(host.lower())
        if address is None:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        upstream = socket.create_connection((address, int(port or 80)), timeout=30)
        with upstream:
            if method == "CONNECT":
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
            else:
                # The origin server gets the request in origin form.
                path = "/" + target[len("http://"):].split("/", 1)[1] if "/" in target[7:] else "/"
                first, _, fields = head.partition(b"\r\n")
                upstream.sendall(("%s %s %s" % (method, path, first.decode("latin-1")
                                                .rsplit(" ", 1)[1])).encode("latin-1")
                                 + b"\r\n" + fields + rest)
            relay(client, upstream)
            if self.server.tls_close_notify and isinstance(client, ssl.SSLSocket):
                try:
                    client.settimeout(5)
                    client.unwrap()
                except (ssl.SSLError, OSError):
                    pass  # the client may close without answering in kind


class LoopbackProxy(socketserver.ThreadingTCPServer):
    """A proxy on a free loopback port, served from a thread of its own until
    stop (or the end of a with block)."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handler):
        super().__init__(("127.0.0.1", 0), handler)
        self.port = self.server_address[1]

    def serve_in_background(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def stop(self):
        self.shutdown()
        self.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class ForwardProxy(LoopbackProxy):
    """hosts maps made-up host names to the addresses they stand for."""

    def __init__(self, hosts, tls_cert=None, tls_key=None, tls_close_notify=False):
        super().__init__(_Handler)
        self.hosts = {name.lower(): address for name, address in hosts.items()}
        self.heads = []
        self.tls_context = None
        self.tls_close_notify = tls_close_notify
        if tls_cert:
            self.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls_context.load_cert_chain(tls_cert, tls_key)
        self.url = "%s://127.0.0.1:%d" % ("https" if tls_cert else "http", self.port)
        self.serve_in_background()

