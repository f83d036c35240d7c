"""xmlToJson against Python's expat: for well-formed documents, the tree that the conversion's
rules build from expat's events must be the one the converter writes, member order included.

The converter runs in the test-only driver named by XML_TO_JSON_DRIVER (CTest sets it), which
reads documents as a decimal length, a line feed and the bytes, and writes one JSON line each."""

import json
import os
import random
import subprocess
import unittest
import xml.parsers.expat as expat

DRIVER = os.environ.get("XML_TO_JSON_DRIVER")
if not DRIVER or not os.access(DRIVER, os.X_OK):
    raise RuntimeError("XML_TO_JSON_DRIVER must name the built xml_to_json_driver (CTest sets it)")


def convert(documents):
    """The converter's JSON texts for a list of byte strings, each with its line feed."""
    data = b"".join(b"%d\n" % len(d) + d for d in documents)
    out = subprocess.run([DRIVER], input=data, stdout=subprocess.PIPE, check=True,
                         timeout=120).stdout
    lines = out.split(b"\n")
    if lines[-1] != b"" or len(lines) != len(documents) + 1:
        raise AssertionError(f"expected {len(documents)} lines of output, got {out[:200]!r}")
    return lines[:-1]


def parse_output(line):
    """One output line as Python values: objects as tuples of (key, value), arrays as lists."""
    return json.loads(line.decode("utf-8"), object_pairs_hook=tuple)


def local_name(name):
    return name.split(":", 1)[1] if ":" in name else name


class Node:
    def __init__(self):
        self.children = {}  # key -> list of nodes, keys in the order first added
        self.text = ""

    def add(self, key, node):
        self.children.setdefault(key, []).append(node)

    def value(self):
        if not self.children:
            return self.text
        return tuple((key, nodes[0].value() if len(nodes) == 1 else [n.value() for n in nodes])
                     for key, nodes in self.children.items())


def expat_tree(document):
    """The tree of a well-formed document, built from expat's events by the converter's rules:
    elements join their parent when they end, attributes at once, and an element keeps the last
    run of text directly inside it, runs being split by comments, processing instructions and
    CDATA sections (an empty CDATA section is an empty run)."""
    parser = expat.ParserCreate()  # no namespace processing: names as written
    parser.ordered_attributes = True
    root = Node()
    stack = [(root, None)]
    run = []
    in_cdata = False

    def end_run(empty_counts=False):
        if run or empty_counts:
            stack[-1][0].text = "".join(run)
        run.clear()

    def start(name, attributes):
        end_run()
        node = Node()
        for i in range(0, len(attributes), 2):
            leaf = Node()
            leaf.text = attributes[i + 1]
            node.add("-" + local_name(attributes[i]), leaf)
        stack.append((node, local_name(name)))

    def end(name):
        end_run()
        node, key = stack.pop()
        stack[-1][0].add(key, node)

    def start_cdata():
        nonlocal in_cdata
        end_run()
        in_cdata = True

    def end_cdata():
        nonlocal in_cdata
        end_run(empty_counts=True)
        in_cdata = False

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = run.append
    parser.StartCdataSectionHandler = start_cdata
    parser.EndCdataSectionHandler = end_cdata
    parser.CommentHandler = lambda data: end_run()
    parser.ProcessingInstructionHandler = lambda target, data: end_run()
    parser.Parse(document, True)
    return root


NAMES = ["a", "b", "Key", "Contents", "x.y", "n-1", "_u", "\u00e9", "\u4e2d", "\u03a92", "a\u00b7b"]
PREFIXES = [None, None, "p", "q", "zs"]
TEXTS = ["word", " ", "  two words ", "\n", "\r\n", "\r", "\t", "\u00fc", "\u4e2d\u6587",
         "\U0001F600", "&lt;", "&gt;", "&amp;", "&apos;", "&quot;", "&#65;", "&#x263A;",
         "&#13;", "&#10;", "&#x1F600;", "&#9;", "]", "] ]>", ">", "\"'", "12", "\u2028"]
ATTRIBUTE_TEXTS = [t for t in TEXTS if t not in ("\n", "\r\n", "\r", "\t", "\"'")] + ["\"", "'"]
CDATA_TEXTS = ["<b>", "&amp;", "]]", "] ]>", "x\r\ny", "\r", "", "\u00e9"]
COMMENT_TEXTS = [" c ", " - x - ", "<a>", "&", ""]


class DocumentGenerator:
    def __init__(self, seed):
        self.random = random.Random(seed)

    def pick(self, items):
        return self.random.choice(items)

    def name(self):
        prefix = self.pick(PREFIXES)
        local = self.pick(NAMES)
        return local if prefix is None else f"{prefix}:{local}"

    def text(self, pieces, count):
        return "".join(self.pick(pieces) for _ in range(count))

    def attribute_value(self, quote):
        value = self.text(ATTRIBUTE_TEXTS, self.random.randrange(3))
        return value.replace(quote, "&quot;" if quote == '"' else "&apos;").replace("<", "&lt;")

    def attributes(self):
        names = []
        if self.random.random() < 0.15:
            names.append(self.pick(["xmlns", "xmlns:p", "xmlns:q"]))
        for _ in range(self.random.randrange(3)):
            names.append(self.name())
        out = []
        for name in dict.fromkeys(names):  # expat rejects a name given twice
            quote = self.pick(['"', "'"])
            space = self.pick([" ", "  ", "\n", "\t"])
            out.append(f"{space}{name}={quote}{self.attribute_value(quote)}{quote}")
        return "".join(out)

    def content(self, depth):
        parts = []
        for _ in range(self.random.randrange(6)):
            kind = self.random.random()
            if kind < 0.35 and depth < 4:
                parts.append(self.element(depth + 1))
            elif kind < 0.7:
                text = self.text(TEXTS, self.random.randrange(1, 4))
                if parts and parts[-1][:1] not in ("", "<"):
                    text = parts.pop() + text  # one run, which must not hold "]]>"
                parts.append(text.replace("]]>", "]]&gt;"))
            elif kind < 0.8:
                parts.append(f"<![CDATA[{self.text(CDATA_TEXTS, self.random.randrange(3))}]]>")
            elif kind < 0.9:
                parts.append(f"<!--{self.pick(COMMENT_TEXTS)}-->")
            else:
                parts.append(f"<?pi {self.pick(['', 'data', '<x>'])}?>")
        return "".join(parts)

    def element(self, depth=0):
        name = self.name()
        if self.random.random() < 0.2:
            return f"<{name}{self.attributes()}{self.pick(['/', ' /'])}>"
        return f"<{name}{self.attributes()}>{self.content(depth)}</{name}{self.pick(['', ' '])}>"

    def document(self):
        prolog = self.pick(["", '<?xml version="1.0" encoding="UTF-8"?>\n', "<?xml version='1.0'?>",
                            "<!-- first -->\n",
                            "<!DOCTYPE r [<!ELEMENT r ANY><!-- > --><!ENTITY e \"x>y\">]>\n"])
        epilog = self.pick(["", "\n", "<!-- last -->", "<?pi end?>\n"])
        data = (prolog + self.element() + epilog).encode("utf-8")
        return (b"\xef\xbb\xbf" if self.random.random() < 0.1 else b"") + data


class ExpatDifferential(unittest.TestCase):
    def test_random_well_formed_documents(self):
        generator = DocumentGenerator(seed=20240501)
        documents = [generator.document() for _ in range(3000)]
        for document, output in zip(documents, convert(documents)):
            expected = expat_tree(document).value()  # raises if expat finds the document broken
            self.assertEqual(parse_output(output), expected, document)

    def test_name_characters(self):
        """Every character outside ASCII, as the first character of a name and after it."""
        code_points = [c for c in range(0x80, 0x10000) if not 0xD800 <= c <= 0xDFFF]
        code_points += [0x10000, 0x1F600, 0xE0100, 0x10FFFD]
        documents = []
        for c in code_points:
            documents.append(f"<{chr(c)}/>".encode("utf-8"))
            documents.append(f"<a{chr(c)}/>".encode("utf-8"))
        outputs = convert(documents)
        for document, output in zip(documents, outputs):
            try:
                expat_tree(document)
                expat_accepts = True
            except expat.ExpatError:
                expat_accepts = False
            name = document[1:-2].decode("utf-8")
            accepted = parse_output(output) == ((name, ""),)
            self.assertEqual(accepted, expat_accepts, f"U+{ord(name[-1]):04X} in {name!r}")

    def test_broken_documents_give_one_line_of_json(self):
        generator = DocumentGenerator(seed=7)
        rng = random.Random(7)
        documents = []
        for _ in range(2000):
            document = bytearray(generator.document())
            for _ in range(rng.randrange(1, 4)):
                at = rng.randrange(len(document))
                action = rng.random()
                if action < 0.3:
                    del document[at:]
                elif action < 0.6:
                    document[at] = rng.randrange(256)
                else:
                    document[at:at] = rng.choice([b"<", b"&", b"]]>", b"\r", b"\x00", b"\xff", b"</a>"])
                if not document:
                    break
            documents.append(bytes(document))
        for document, output in zip(documents, convert(documents)):
            value = parse_output(output)  # raises on anything but valid JSON
            self.assertIsInstance(value, (str, tuple), document)


if __name__ == "__main__":
    unittest.main()
