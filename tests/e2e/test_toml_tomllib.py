"""The TOML reader against Python's tomllib: for documents that both dialects
accept, the reader's tree (printed as JSON by the toml_dump test tool) must
equal what tomllib decodes. Strings get the most attention: escapes, \\u and \\U,
line-ending backslashes, literal strings with backslashes, quoted keys."""

import calendar
import datetime
import json
import os
import random
import subprocess
import tempfile
import tomllib
import unittest

DUMP = os.environ.get("ZELT_TOML_DUMP")
if not DUMP or not os.access(DUMP, os.X_OK):
    raise RuntimeError("ZELT_TOML_DUMP must name the built toml_dump tool (CTest sets it)")

FIXED_DOCUMENTS = [
    "",
    "# only a comment\n\n",
    'zelt_access_key_id = "AKID"\nzelt_secret_access_key = \'s\\e\\c\'\nendpoint = "https://h/"',
    'a = "tab\\there \\"quoted\\" back\\\\slash \\b\\f\\r\\n"\r\nb = \'C:\\Users\\n\'\r\n',
    'e = "\\u00e9\\u20AC\\U0001F600\\u0000\\u001f\\u007F\\U0010FFFF\\uFFFD"',
    'm = """\nfirst\n  second \\\n   \t\n\n   third\\\\\nlast"""',
    'm = """one "" two \\""" three \\"\\"\\" four"""',
    "l = '''\nraw \\n '' \\\\\nend'''",
    'k = """a\\\r\n   b"""',
    '"quoted key" = 1\n\'lit.key\' = 2\n"" = 3\n"\\u00e9\\t" = 4\nbare-key_9 = 5',
    "i = [ -0, +17, 9_223_372_036_854_775_807, -9223372036854775808 ]",
    "f = [ 0.5, -1.25e-3, 6e22, 1E+2, 1_000.000_001, -0.0, 5e-324, 1.7976931348623157e308 ]",
    "b = [ true , false ]\nc = [\n  true\n  , false # note\n  ,\n]",
    "d = [ 1979-05-27T07:32:00Z, 1979-05-27T00:32:00.999999-07:00, 1979-05-27T07:32:00 ]",
    "d = 1979-05-27\nn = 2000-02-29T23:59:59.5Z",
    "a = [ [ 1, 2 ], [ 'a', \"b\" ], [ [ ] ], [] ]",
    "[a.b]\nx = 1\n[a]\ny = 2\n[ \"q\" . 'r' . s ]\nz = 3",
    "[[list]]\nn = 1\n[list.sub]\nm = 1\n[[list]]\nn = 2\n[[list]]",
    "top = 'x'\n[T]\nk = 1\n[t]\nk = 2",
]


def comparable(value):
    """tomllib's value in the form toml_dump prints (TZ=UTC for local times)."""
    if isinstance(value, dict):
        return {key: comparable(item) for key, item in value.items()}
    if isinstance(value, list):
        return [comparable(item) for item in value]
    if isinstance(value, datetime.datetime):
        offset = value.utcoffset() or datetime.timedelta(0)
        seconds = calendar.timegm(value.replace(tzinfo=None).timetuple()) - int(offset.total_seconds())
        return {"datetime": [seconds, value.microsecond * 1000, int(offset.total_seconds())]}
    if isinstance(value, datetime.date):
        return {"datetime": [calendar.timegm(value.timetuple()), 0, 0]}
    return value


# Pieces of text that both dialects read alike, each as (decoded text, how a
# basic string writes it).
PLAIN = [chr(c) for c in range(0x20, 0x7F) if chr(c) not in '"\\'] + [
    "é", "ß", "€", "中", "😀", "\u00a0", "\u2028", "\ufeff", "\U0010fffd", "\t",
]
ESCAPES = [("\t", "\\t"), ("\n", "\\n"), ('"', '\\"'), ("\\", "\\\\"), ("\b", "\\b"),
           ("\f", "\\f"), ("\r", "\\r")]


def random_scalar(rng):
    while True:
        code = rng.choice([rng.randrange(0x20), rng.randrange(0x80, 0x800),
                           rng.randrange(0x800, 0x10000), rng.randrange(0x10000, 0x110000)])
        if not 0xD800 <= code <= 0xDFFF:
            return chr(code)


def random_basic_piece(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return rng.choice(ESCAPES)
    if kind == 1:
        char = random_scalar(rng)
        code = ord(char)
        if code <= 0xFFFF and rng.random() < 0.7:
            digits = f"{code:04x}"
            return char, "\\u" + (digits.upper() if rng.random() < 0.5 else digits)
        return char, f"\\U{code:08X}"
    char = rng.choice(PLAIN)
    return char, char


def random_document(rng):
    """A few keys with strings in all four forms; returns the document text."""
    lines = []
    for index in range(rng.randrange(1, 5)):
        pieces = [random_basic_piece(rng) for _ in range(rng.randrange(0, 12))]
        written = "".join(w for _, w in pieces)
        form = rng.randrange(5)
        if form == 0:
            value = f'"{written}"'
        elif form == 1:
            # A multi-line basic string with raw line feeds and line-ending
            # backslashes; never three quotes in a row, nor a quote at its end.
            body = []
            for decoded, w in pieces:
                roll = rng.random()
                if roll < 0.15:
                    body.append("\n")
                elif roll < 0.25:
                    body.append("\\" + rng.choice(["\n", "\r\n"]) + rng.choice(["", "  ", "\t\n  "]) + "x")
                body.append(w)
            value = '"""' + rng.choice(["", "\n"]) + "".join(body) + 'z"""'
        elif form == 2:
            text = "".join(c for c in (rng.choice(PLAIN) for _ in range(rng.randrange(12)))
                           if c != "'") + rng.choice(["", "\\", "\\n", "\\\\"])
            value = f"'{text}'"
        elif form == 3:
            text = "".join(rng.choice(PLAIN + ["\n", "'", '"', "\\"]) for _ in range(rng.randrange(16)))
            value = "'''" + rng.choice(["", "\n"]) + text.replace("''", "'") + "x'''"
        else:
            value = "[ " + ", ".join(f'"{written}"' for _ in range(rng.randrange(1, 3))) + " ]"
        key_pieces = "".join(w for _, w in (random_basic_piece(rng) for _ in range(rng.randrange(3))))
        key = rng.choice([f"key{index}", f'"k{index}{key_pieces}"', f"'k{index}'"])
        lines.append(f"{key} = {value}")
    return rng.choice(["\n", "\r\n"]).join(lines) + rng.choice(["", "\n"])


class TomllibDifferential(unittest.TestCase):
    def dump(self, documents):
        with tempfile.TemporaryDirectory(prefix="zelt-toml-") as directory:
            paths = []
            for index, document in enumerate(documents):
                path = os.path.join(directory, f"{index}.toml")
                with open(path, "wb") as f:
                    f.write(document.encode())
                paths.append(path)
            out = subprocess.run([DUMP, *paths], env={"TZ": "UTC"}, stdout=subprocess.PIPE,
                                 check=True, timeout=60).stdout
        lines = out.decode().split("\n")[:-1]  # U+2028 is no line end here
        self.assertEqual(len(lines), len(documents))
        return [json.loads(line) for line in lines]

    def check(self, documents):
        for document, ours in zip(documents, self.dump(documents)):
            expected = comparable(tomllib.loads(document))
            self.assertEqual(ours, expected, f"document: {document!r}")

    def test_fixed_documents(self):
        self.check(FIXED_DOCUMENTS)

    def test_random_strings(self):
        rng = random.Random(20240611)
        documents = [random_document(rng) for _ in range(600)]
        self.check(documents)


if __name__ == "__main__":
    unittest.main()
