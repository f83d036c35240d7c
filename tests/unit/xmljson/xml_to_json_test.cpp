#include "xmljson/xml_to_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "xmljson/json_render.h"
#include "xmljson/xml_tree.h"

namespace {

struct Case {
  std::string_view name;
  std::string_view xml;
  std::string_view json;  // without the closing line feed
};

// The text handed over piece by piece, joined again.
std::string inPieces(std::string_view xml) {
  std::string joined;
  EXPECT_TRUE(xmlToJson(xml, [&joined](std::string_view piece) {
    EXPECT_FALSE(piece.empty());
    joined.append(piece);
  }));
  return joined;
}

// Both widths of tree offsets, and the text in pieces, must give the same text; xmlToJson picks 32
// bits for all but documents of 2 GiB and more.
void expectConversion(const Case& c) {
  const std::string expected = std::string(c.json) + "\n";
  EXPECT_EQ(xmlToJson(c.xml), expected) << c.name;
  EXPECT_EQ(renderTreeJson(buildXmlTree<std::uint64_t>(c.xml)), expected) << c.name << " (64-bit)";
  EXPECT_EQ(inPieces(c.xml), expected) << c.name << " (in pieces)";
}

constexpr std::string_view kListing =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ListBucketResult><Name>photos</Name><Prefix></Prefix><MaxKeys>100</MaxKeys>"
    "<IsTruncated>false</IsTruncated><Contents><Key>a.txt</Key><ETag>&quot;7f3a&quot;</ETag>"
    "<Size>12</Size></Contents><Contents><Key>b &amp; c.txt</Key><ETag>&quot;e41b&quot;</ETag>"
    "<Size>345</Size></Contents></ListBucketResult>";

TEST(XmlToJson, Documents) {
  const Case cases[] = {
      {"listing", kListing,
       R"({"ListBucketResult": {"Name": "photos", "Prefix": "", "MaxKeys": "100", )"
       R"("IsTruncated": "false", "Contents": [{"Key": "a.txt", "ETag": "\"7f3a\"", "Size": "12"}, )"
       R"({"Key": "b \u0026 c.txt", "ETag": "\"e41b\"", "Size": "345"}]}})"},
      {"one entry is no array", "<L><Contents><Key>k</Key></Contents></L>",
       R"({"L": {"Contents": {"Key": "k"}}})"},
      {"empty input", "", R"("")"},
      {"no markup", "hello", R"("hello")"},
      {"self-closing", "<a/>", R"({"a": ""})"},
      {"empty element", "<a></a>", R"({"a": ""})"},
      {"blank kept", "<a> </a>", R"({"a": " "})"},
      {"line feed kept", "<a>\n</a>", R"({"a": "\n"})"},
      {"surrounding white space kept", "<k> x </k>", R"({"k": " x "})"},
      {"numbers stay strings", "<n>12</n>", R"({"n": "12"})"},
      {"attribute hides text", "<a x='1'>hello</a>", R"({"a": {"-x": "1"}})"},
      {"attribute in double quotes", "<Owner id=\"7\">main</Owner>", R"({"Owner": {"-id": "7"}})"},
      {"repeated names collect", "<r><k>1</k><j/><k>2</k></r>",
       R"({"r": {"k": ["1", "2"], "j": ""}})"},
      {"mixed array", "<r><k>1</k><k><x/></k></r>", R"({"r": {"k": ["1", {"x": ""}]}})"},
      {"text beside children", "<p>one<b>two</b>three</p>", R"({"p": {"b": "two"}})"},
      {"attributes before children", "<r><c/><d x='1' y='2'><e/></d></r>",
       R"({"r": {"c": "", "d": {"-x": "1", "-y": "2", "e": ""}}})"},
      {"duplicate attributes collect", "<a x='1' x='2'/>", R"({"a": {"-x": ["1", "2"]}})"},
      {"attribute and element with one key", "<r x='1'><p:-x>2</p:-x></r>",
       R"({"r": {"-x": ["1", "2"]}})"},
      {"non-ASCII names and text", "<\xC3\xA9>\xC3\xBC</\xC3\xA9>", "{\"\xC3\xA9\": \"\xC3\xBC\"}"},
      {"several top-level elements", "<a/><b/>", R"({"a": "", "b": ""})"},
      {"repeated top-level elements", "<a>1</a>x<a>2</a>", R"({"a": ["1", "2"]})"},
      {"text around the top element", "x<a/>y", R"({"a": ""})"},

      // Namespaces: only local names count, and declarations are attributes.
      {"prefixes dropped", "<x:a xmlns:x='n'><x:b>1</x:b></x:a>",
       R"({"a": {"-x": "n", "b": "1"}})"},
      {"default namespace", "<a xmlns='urn:n'/>", R"({"a": {"-xmlns": "urn:n"}})"},
      {"xml prefix", "<a xml:lang='en'/>", R"({"a": {"-lang": "en"}})"},
      {"prefixed and plain siblings share", "<r><zs:C/><C/></r>", R"({"r": {"C": ["", ""]}})"},
      {"split at the first colon", "<a:b:c/>", R"({"b:c": ""})"},
      {"empty local name", "<a:/>", R"({"": ""})"},
      {"end tag with another prefix for the same namespace", "<x:a xmlns:x='n' xmlns:y='n'></y:a>",
       R"({"a": {"-x": "n", "-y": "n"}})"},
      {"end tag in another namespace", "<x:a xmlns:x='n' xmlns:y='m'></y:a>", R"("")"},
      {"end tag with an undeclared prefix", "<x:a xmlns:x='n'></y:a>", R"("")"},
      {"unprefixed end tag in the default namespace", "<x:a xmlns:x='n' xmlns='n'></a>",
       R"({"a": {"-x": "n", "-xmlns": "n"}})"},
      {"inner declaration gone at its end", "<x:a xmlns:x='n'><b xmlns:y='n'/></y:a>", R"("")"},
      {"inner declaration shadows", "<x:a xmlns:x='n' xmlns:y='m'><x:b xmlns:x='m'></y:b></x:a>",
       R"({"a": {"-x": "n", "-y": "m", "b": {"-x": "m"}}})"},
      {"shadowed declaration back at the end",
       "<x:a xmlns:x='n' xmlns:y='n'><x:b xmlns:x='m'/></y:a>",
       R"({"a": {"-x": "n", "-y": "n", "b": {"-x": "m"}}})"},
      {"undeclared prefix matches itself", "<p:a></p:a>", R"({"a": ""})"},
      {"undeclared prefixes differ", "<p:a></q:a>", R"("")"},

      // Runs of text: split by comments, processing instructions and CDATA, not by references.
      {"comment splits", "<a>one<!--x-->two</a>", R"({"a": "two"})"},
      {"processing instruction splits", "<a>one<?p x?>two</a>", R"({"a": "two"})"},
      {"CDATA splits", "<a>x<![CDATA[y]]>z</a>", R"({"a": "z"})"},
      {"empty CDATA is an empty run", "<a>x<![CDATA[]]></a>", R"({"a": ""})"},
      {"nothing after a comment", "<a>x<!--c--></a>", R"({"a": "x"})"},
      {"references do not split", "<a>x &amp; y</a>", R"({"a": "x \u0026 y"})"},
      {"CDATA is literal", "<a><![CDATA[<b>&amp;</b>]]></a>",
       R"({"a": "\u003cb\u003e\u0026amp;\u003c/b\u003e"})"},
      {"CDATA holding brackets", "<a><![CDATA[]]]]></a>", R"({"a": "]]"})"},

      // Line ends and references.
      {"CR LF and CR become LF", "<a>x\r\ny\rz\r</a>", R"({"a": "x\ny\nz\n"})"},
      {"CR from a reference stays", "<a>&#13;</a>", R"({"a": "\r"})"},
      {"CR reference before LF", "<a>&#13;\n</a>", R"({"a": "\r\n"})"},
      {"CR before LF reference", "<a>\r&#10;</a>", R"({"a": "\n\n"})"},
      {"line ends in CDATA", "<a><![CDATA[x\r\ny]]></a>", R"({"a": "x\ny"})"},
      {"line ends in attributes", "<a x='1\r\n2'/>", R"({"a": {"-x": "1\n2"}})"},
      {"attribute white space kept", "<a x='1\t2\n3 '/>", R"({"a": {"-x": "1\t2\n3 "}})"},
      {"escapes", "<k>a&#9;b &lt;c&gt;&#10;d</k>", R"({"k": "a\tb \u003cc\u003e\nd"})"},
      {"line separator", "<k>&#x2028;</k>", R"({"k": "\u2028"})"},
      {"quotes", "<k>&quot;&apos;\"'</k>", R"({"k": "\"'\"'"})"},
      {"numeric forms", "<k>&#65;&#x41;&#x00041;&#x6a;&#x6A;</k>", R"({"k": "AAAjj"})"},
      {"surrogate reference", "<k>&#xD800;</k>", "{\"k\": \"\xEF\xBF\xBD\"}"},
      {"highest character", "<k>&#x10FFFF;</k>", "{\"k\": \"\xF4\x8F\xBF\xBF\"}"},
      {"reference in an attribute", "<a x='&lt;&#x2029;'/>", R"({"a": {"-x": "\u003c\u2029"}})"},
      {"undeclared entity", "<a>&nbsp;</a>", R"("")"},
      {"uppercase X", "<a>&#X41;</a>", R"("")"},
      {"declared entity unknown", "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>", R"("")"},

      // Declarations and the XML declaration.
      {"declaration with nesting, quotes and comments",
       "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY e \"x>y\"><!-- > --><!ATTLIST r a CDATA '>'>]><r/>",
       R"({"r": ""})"},
      {"declaration inside an element", "<r><!DOCTYPE x><c/></r>", R"({"r": {"c": ""}})"},
      {"ISO-8859-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>", R"("")"},
      {"encoding case ignored", "<?xml version='1.0' encoding='Utf-8'?><a/>", R"({"a": ""})"},
      {"version 1.1", "<?xml version='1.1'?><a/>", R"("")"},
      {"blanks around = pass", "<?xml version = '1.1' encoding = 'latin1'?><a/>", R"({"a": ""})"},
      {"declaration after the top element", "<a/><?xml encoding='latin1'?><b/>", R"({"a": ""})"},
      {"only the target xml declares", "<?xml-model encoding='latin1'?><a/>", R"({"a": ""})"},
      {"byte-order mark is text", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a/>", R"({"a": ""})"},
      {"byte-order mark alone", "\xEF\xBB\xBF", "\"\xEF\xBB\xBF\""},

      // Faults: what ended before the fault survives.
      {"cut off inside the top element", "<r><k>1</k>", R"("")"},
      {"cut off after the declaration", "<?xml version=\"1.0\"?>\n<a>", R"("\n")"},
      {"cut off in a tag", "<a x='1", R"("")"},
      {"cut off in a comment", "<a/><!-- x", R"({"a": ""})"},
      {"cut off in CDATA", "x<![CDATA[y", R"("x")"},
      {"cut off in a reference", "x<a/>y&am", R"({"a": ""})"},
      {"fault after the top element", "<a/><", R"({"a": ""})"},
      {"text before a fault in its run", "x<a/>y]]>", R"({"a": ""})"},
      {"root text before faulty markup", "x<", R"("x")"},
      {"root text with a fault in its run", "x]]>", R"("")"},
      {"end tag without start", "<a/></a>", R"({"a": ""})"},
      {"mismatched end tag", "<r><a></b></r>", R"("")"},
  };
  for (const Case& c : cases) expectConversion(c);
}

// Each fragment stands between two elements: a fault ends the stream before the second.
TEST(XmlToJson, FaultsEndTheStream) {
  const std::string_view faults[] = {
      "<c>",  // input ends with c open
      "</c>",
      "&nbsp;",
      "&lt",
      "&lt x",
      "& ",
      "&#;",
      "&#x;",
      "&#xg;",
      "&#1a;",
      "&#x110000;",
      "&#99999999999999999999;",
      "&#0;",
      "&#1;",
      "&#xFFFE;",
      "\xFF",
      "\x80",
      "\xC0\xAF",
      "\xE2\x82",
      "\xED\xA0\x80",
      "\xEF\xBF\xBF",
      "\x01",
      "\x0C",
      "]]>",
      "<c x='<'/>",
      "<c x='\x01'/>",
      "<c x='\xFF'/>",
      "<1/>",
      "< c/>",
      "<\xC2\xB7/>",   // an extender cannot start a name
      "<c\xC2\xA0/>",  // nor is a no-break space a name character
      "<c x/>",
      "<c x=1/>",
      "<c x='1'z/>",
      "<c/ >",
      "<c></c x>",
      "<c x='1' / >",
      "<!- x -->",
      "<!-- a -- b -->",
      "<!-- a --->",
      "<![CDATA x]]>",
      "<![cdata[x]]>",
      "<?"
      "?>",  // split: "??>" would be a trigraph
      "<? x?>",
      "<?xml version='2.0'?>",
      "<?xml version=''?>",
      "<?xml encoding='ISO-8859-1'?>",
      "<![CDATA[\xFF]]>",
  };
  for (std::string_view fragment : faults) {
    const std::string xml = "<a/>" + std::string(fragment) + "<b/>";
    EXPECT_EQ(xmlToJson(xml), "{\"a\": \"\"}\n") << fragment;
  }
}

TEST(XmlToJson, NearMissesAreAccepted) {
  const std::string_view accepted[] = {
      "text",
      "\t\r\n",
      "\x7F",
      "\xC2\x80",  // U+0080 is a character
      "&#x10FFFF;",
      "&#xD800;",
      "<c></c >",
      "<c x = '1' />",
      "<c x='1'y=\"2\"/>",
      "<c x='a>b' y='a]]>b' z='\"' w=\"'\"/>",
      "<c\xC2\xB7/>",  // an extender may follow the first character
      "<_\xE4\xB8\xAD:c.d-e/>",
      "<!---->",
      "<!-- a - b -->",
      "<!-->-->",
      "<!DOCTYPE x [<!ELEMENT x ANY>]>",
      "<!>",
      "<?p?>",
      "<?p <c> ?>",
      "<?xml?>",
      "<?xml encoding='UTF-8' version=\"1.0\"?>",
      "<?xml version='1.0' standalone='yes'?>",
      "<?xml version='1.0?>",  // an unclosed value is no value
      "<![CDATA[<&]]>",
      "]]",
      "]>",
  };
  for (std::string_view fragment : accepted) {
    const std::string xml = "<a>" + std::string(fragment) + "</a><b/>";
    EXPECT_TRUE(xmlToJson(xml).ends_with(", \"b\": \"\"}\n")) << fragment;
  }
}

// Past a handful of keys, members are found through an index; order and grouping must hold.
TEST(XmlToJson, ManyKeysKeepFirstAddedOrder) {
  std::string xml = "<r>";
  std::string json = "{\"r\": {";
  for (int i = 0; i < 40; ++i) {
    xml += "<k" + std::to_string(i) + ">" + std::to_string(i) + "</k" + std::to_string(i) + ">";
    if (i == 3 || i == 30) continue;  // these two get a second node below
    json += "\"k" + std::to_string(i) + "\": \"" + std::to_string(i) + "\", ";
  }
  xml += "<k30>b</k30><k3>a</k3></r>";
  json.insert(json.find("\"k4\""), "\"k3\": [\"3\", \"a\"], ");
  json.insert(json.find("\"k31\""), "\"k30\": [\"30\", \"b\"], ");
  json.resize(json.size() - 2);
  json += "}}\n";
  EXPECT_EQ(xmlToJson(xml), json);
  EXPECT_TRUE(inPieces(xml) == json);
}

// Neither the builder nor the renderer may recurse.
std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

// A document goes up to each bound and renders, one step beyond it and the conversion fails
// with the bound's line and writes nothing; the form without failures renders the tree built
// before, as after a fault.
TEST(XmlToJson, BoundsOnTheTreeEndTheConversion) {
  std::string distinctAttributes;
  for (int i = 0; i <= 100; ++i) distinctAttributes += " a" + std::to_string(i) + "=''";
  std::string alternating;
  for (int i = 0; i <= 1001; ++i) alternating += i % 2 == 0 ? "<x/>" : "<y/>";
  struct Bound {
    std::string name;
    std::string within;  // at the bound
    std::string beyond;  // one step further
    std::string error;
    std::string renderedBeyond;
  };
  const Bound bounds[] = {
      {"depth", repeated("<a>", 100) + repeated("</a>", 100),
       repeated("<a>", 101) + repeated("</a>", 101), "elements nested more than 100 deep",
       "\"\"\n"},
      {"attributes", "<a" + distinctAttributes.substr(0, distinctAttributes.rfind(' ')) + "/>",
       "<a" + distinctAttributes + "/>", "more than 100 attributes on one element", "\"\"\n"},
      {"changes of name", "<r>" + alternating.substr(0, alternating.size() - 4) + "</r>",
       "<r>" + alternating + "</r>",
       "more than 1000 changes of name among the children of one element", "\"\"\n"},
      {"elements and attributes", "<r>" + repeated("<a/>", 499'999) + "</r>",
       "<r>" + repeated("<a/>", 500'000) + "</r><b/>", "more than 500000 elements and attributes",
       "\"\"\n"},
  };
  for (const Bound& c : bounds) {
    EXPECT_TRUE(xmlToJson(c.within, [](std::string_view) {})) << c.name;
    EXPECT_NE(xmlToJson(c.within), "\"\"\n") << c.name;
    bool written = false;
    const Status beyond = xmlToJson(c.beyond, [&written](std::string_view) { written = true; });
    ASSERT_FALSE(beyond) << c.name;
    EXPECT_EQ(beyond.error().message, c.error) << c.name;
    EXPECT_FALSE(written) << c.name;
    EXPECT_EQ(xmlToJson(c.beyond), c.renderedBeyond) << c.name;
  }
}

// Nesting at the bound renders without recursion, and a top element that never ends is lost.
TEST(XmlToJson, DeepestNestingRenders) {
  constexpr int kDepth = 100;
  std::string xml = repeated("<a>", kDepth) + "x" + repeated("</a>", kDepth);
  const std::string json = repeated("{\"a\": ", kDepth) + "\"x\"" + std::string(kDepth, '}');
  EXPECT_EQ(xmlToJson(xml), json + "\n");
  EXPECT_TRUE(inPieces(xml) == json + "\n");

  xml.resize(xml.size() - 4);  // the top element never ends
  EXPECT_EQ(xmlToJson(xml), "\"\"\n");
}

// A long text that needs no escaping goes out as a view into the document, so
// that the pieces' buffer stays at its step whatever the length of one text.
TEST(XmlToJson, LongTextsPassThroughWithoutACopy) {
  const std::string text(std::size_t{10} << 20, 'k');
  const std::string xml = "<a><b>" + text + "</b><c>>" + text + "</c></a>";
  std::string joined;
  std::size_t largestHeld = 0;
  std::size_t passedThrough = 0;
  const Status rendered = xmlToJson(xml, [&](std::string_view piece) {
    joined.append(piece);
    if (piece.data() >= xml.data() && piece.data() < xml.data() + xml.size()) {
      passedThrough += piece.size();
    } else {
      largestHeld = std::max(largestHeld, piece.size());
    }
  });
  ASSERT_TRUE(rendered);
  EXPECT_TRUE(joined == "{\"a\": {\"b\": \"" + text + "\", \"c\": \"\\u003e" + text + "\"}}\n");
  EXPECT_EQ(passedThrough, 2 * text.size());
  EXPECT_LE(largestHeld, std::size_t{1} << 16);
}

}  // namespace
