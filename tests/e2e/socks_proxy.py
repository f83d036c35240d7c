"""A small SOCKS5 proxy for the tests, on loopback (RFC 1928, CONNECT only, with
the user/password method of RFC 1929 when it is given one). Like the HTTP test
proxy it reaches addresses through a table of its own: a made-up host name or a
documentation address stands for a local server, so the client cannot bypass it.
It keeps what each client asked for."""

import ipaddress
import socket
import socketserver

from forward_proxy import LoopbackProxy, relay

NO_AUTHENTICATION = 0x00
USER_PASSWORD = 0x02
NO_ACCEPTABLE_METHOD = 0xFF
SUCCEEDED = 0x00
HOST_UNREACHABLE = 0x04
COMMAND_NOT_SUPPORTED = 0x07
IPV4, NAME, IPV6 = 0x01, 0x03, 0x04


def _read(connection, count):
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            raise ConnectionError("the client went away")
        data += piece
    return data


class SocksRequest:
    """What a client asked for: the address type, the host (a name or an address
    in text form), the port, and the user and password it sent, if any."""

    def __init__(self, address_type, host, port, user=None, password=None):
        self.address_type = address_type
        self.host = host
        self.port = port
        self.user = user
        self.password = password


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        client.settimeout(30)
        try:
            self._serve(client)
        except (ConnectionError, OSError):
            pass

    def _serve(self, client):
        version, count = _read(client, 2)
        if version != 5:
            return
        methods = _read(client, count)
        wanted = USER_PASSWORD if self.server.user is not None else NO_AUTHENTICATION
        if wanted not in methods:
            client.sendall(bytes([5, NO_ACCEPTABLE_METHOD]))
            return
        client.sendall(bytes([5, wanted]))
        user = password = None
        if wanted == USER_PASSWORD:
            _, length = _read(client, 2)
            user = _read(client, length).decode("utf-8", "replace")
            password = _read(client, _read(client, 1)[0]).decode("utf-8", "replace")
            accepted = (user, password) == (self.server.user, self.server.password)
            client.sendall(bytes([1, 0 if accepted else 1]))
            if not accepted:
                return

        version, command, _, address_type = _read(client, 4)
        if address_type == IPV4:
            host = str(ipaddress.IPv4Address(_read(client, 4)))
        elif address_type == IPV6:
            host = str(ipaddress.IPv6Address(_read(client, 16)))
        elif address_type == NAME:
            host = _read(client, _read(client, 1)[0]).decode("ascii", "replace")
        else:
            return
        port = int.from_bytes(_read(client, 2), "big")
        self.server.requests.append(SocksRequest(address_type, host, port, user, password))

        def reply(code):
            client.sendall(bytes([5, code, 0, IPV4, 0, 0, 0, 0, 0, 0]))

        if command != 1:
            reply(COMMAND_NOT_SUPPORTED)
            return
        address = self.server.hosts.get(host.lower())
        if address is None:
            reply(HOST_UNREACHABLE)
            return
        upstream = socket.create_connection((address, port), timeout=30)
        with upstream:
            reply(SUCCEEDED)
            relay(client, upstream)


class SocksProxy(LoopbackProxy):
    """hosts maps made-up host names and addresses to the addresses they stand
    for; with user and password set, only that pair is let through."""

    def __init__(self, hosts, user=None, password=None):
        super().__init__(_Handler)
        self.hosts = {name.lower(): address for name, address in hosts.items()}
        self.user = user
        self.password = password
        self.requests = []
        self.serve_in_background()

