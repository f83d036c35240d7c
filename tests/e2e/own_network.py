"""Host name lookups answered by the test itself. A test method marked with
@own_network runs again in a process of its own inside a new network and mount
namespace (`unshare --net --mount`, so root): only loopback is up there, and
/etc/resolv.conf, /etc/hosts and /etc/nsswitch.conf are bound over with files
that send every lookup of a name other than localhost to a DNS responder of the
test on 127.0.0.1:53. The machine's resolver is never asked, and the test sees
each question the program asked. The method's setUp, and so its servers, run
inside the namespace too."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
INSIDE = "ZELT_E2E_OWN_NETWORK"
OUTER = "ZELT_E2E_OUTER_NAMESPACES"

TYPE_A = 1
TYPE_AAAA = 28
NXDOMAIN = 3


def own_network(names=None):
    """Marks a test method to run in its own namespace, where the responder
    answers each name of `names` (name -> IPv4 or IPv6 address) and says
    "no such name" to every other."""

    def mark(method):
        method.own_network_names = {n.lower(): a for n, a in (names or {}).items()}
        return method

    return mark


def _tool(name):
    for directory in os.environ.get("PATH", "").split(":") + ["/usr/sbin", "/sbin"]:
        path = os.path.join(directory, name)
        if os.access(path, os.X_OK):
            return path
    raise RuntimeError(f"this test needs '{name}' on PATH, and it is missing")


def run_inside(test_case):
    """Runs one marked test again inside a namespace of its own and fails the
    outer test with the inner run's report unless the inner run passed."""
    if os.geteuid() != 0:
        test_case.fail("this test answers host name lookups in a network namespace of "
                       "its own and so needs to run as root")
    env = dict(os.environ, **{INSIDE: test_case.id(), OUTER: _namespaces()})
    result = subprocess.run([_tool("unshare"), "--net", "--mount", sys.executable, "-m",
                             "unittest", "-v", test_case.id()], cwd=HERE, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    report = result.stdout.decode(errors="replace")
    test_case.assertEqual(result.returncode, 0, "inside its own network:\n" + report)
    # A skip inside passes the run; it must not pass the test.
    test_case.assertRegex(report, r"\nOK\n", "inside its own network:\n" + report)


def _parse_question(query):
    labels, at = [], 12
    while query[at]:
        length = query[at]
        labels.append(query[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    qtype, _ = struct.unpack("!HH", query[at + 1:at + 5])
    return ".".join(labels).lower(), qtype, at + 5


class Responder:
    """A DNS responder on 127.0.0.1:53 (UDP) with a table of its own; it keeps
    every question, as (name, type), in `questions`."""

    def __init__(self, names):
        self.names = names
        self.questions = []
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 53))
        threading.Thread(target=self._serve, daemon=True).start()

    def asked(self, name):
        return [qtype for asked, qtype in self.questions if asked == name.lower()]

    def _serve(self):
        while True:
            query, peer = self.socket.recvfrom(512)
            name, qtype, end = _parse_question(query)
            self.questions.append((name, qtype))
            self.socket.sendto(self._answer(query, name, qtype, end), peer)

    def _answer(self, query, name, qtype, end):
        address = self.names.get(name)
        family = socket.AF_INET6 if address and ":" in address else socket.AF_INET
        records = []
        if address and qtype == (TYPE_AAAA if family == socket.AF_INET6 else TYPE_A):
            data = socket.inet_pton(family, address)
            # The name by pointer to the question, class IN, no caching.
            records.append(struct.pack("!HHHIH", 0xC00C, qtype, 1, 0, len(data)) + data)
        rcode = 0 if address else NXDOMAIN
        recursion_desired = query[2] & 0x01
        flags = 0x8080 | (recursion_desired << 8) | rcode
        header = query[:2] + struct.pack("!HHHHH", flags, 1, len(records), 0, 0)
        return header + query[12:end] + b"".join(records)


responder = None


def _namespaces():
    return " ".join(os.readlink("/proc/self/ns/" + kind) for kind in ("net", "mnt"))


def enter(names):
    """Sets up the namespace this process was started in: loopback up, the
    responder answering `names`, and the files that send lookups to it."""
    global responder
    # Binding files over /etc outside a namespace of its own would change the machine.
    outer = os.environ.get(OUTER, "").split()
    if len(outer) != 2 or set(outer) & set(_namespaces().split()):
        raise RuntimeError(f"{INSIDE} is set outside a network and mount namespace of its own")
    subprocess.run([_tool("ip"), "link", "set", "lo", "up"], check=True)
    responder = Responder(names)
    files = tempfile.mkdtemp(prefix="zelt-etc-")
    contents = {
        "resolv.conf": "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n",
        "hosts": "127.0.0.1 localhost\n::1 localhost\n",
        "nsswitch.conf": "passwd: files\ngroup: files\nhosts: files dns\n",
    }
    for name, text in contents.items():
        with open(os.path.join(files, name), "w") as f:
            f.write(text)
        subprocess.run([_tool("mount"), "--bind", os.path.join(files, name),
                        os.path.join("/etc", name)], check=True)
    # The mounts hold the files; their names in the shared /tmp are not needed.
    shutil.rmtree(files)


def prepare(test_case):
    """Called before a test runs: a marked test runs inside its namespace when
    this process is that namespace, and otherwise starts it there."""
    method = getattr(test_case, test_case._testMethodName)
    names = getattr(method, "own_network_names", None)
    if names is None:
        return
    if os.environ.get(INSIDE) == test_case.id():
        enter(names)
        return
    # Outside, the test's own setUp and servers would be wasted: only the inner run counts.
    test_case.setUp = test_case.tearDown = lambda: None
    setattr(test_case, test_case._testMethodName, lambda: run_inside(test_case))
