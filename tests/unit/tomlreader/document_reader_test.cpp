/*
 * Checks the TOML document reader end to end through parseTOMLDocument, judging each case either
 * by the exact error message or by the values read into the result table. A table of rejected
 * documents fixes every message wording and its line and last-key rules. Later tests cover which
 * fault wins when several occur, each value kind and string form, line endings, tables and arrays
 * of tables, masking of secret values through TomlReadOptions, and nesting a million levels deep.
 * The helpers turn a Result into comparable text and fetch typed values, recording a test failure
 * instead of crashing when a key is missing or has the wrong kind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "../environment_override.h"
#include "tomlreader/document_reader.h"

using namespace std::literals;

namespace {

// Returns the reader's message, or a marker when the document is accepted, so that an expected
// rejection which parses cleanly fails with readable text and not with an empty-Result access.
std::string errorOf(std::string_view document, const TomlReadOptions& options = {}) {
  const Result<TomlTable> parsed = parseTOMLDocument(document, options);
  return parsed ? "(accepted)" : parsed.error().message;
}

// Looks a key up in a table; on a miss it records a test failure and returns a function-static
// default TomlValue, so the caller's typed get sees no value instead of dereferencing null.
const TomlValue& at(const TomlTable& table, std::string_view key) {
  static const TomlValue kMissing;
  // The lookup goes through a non-const reference because find is called that way here; the table
  // itself is not changed.
  const TomlValue* value = const_cast<TomlTable&>(table).find(key);
  EXPECT_NE(value, nullptr) << "no key " << key;
  return value ? *value : kMissing;
}

// Fetches a string value, recording a failure and returning an empty string when the key is
// missing or holds another kind.
std::string stringAt(const TomlTable& table, std::string_view key) {
  const auto* text = at(table, key).get<std::string>();
  EXPECT_NE(text, nullptr) << key << " is no string";
  return text ? *text : "";
}

// One rejected document with the full message the reader must give for it; both are views of
// literals, so they stay valid for the whole run.
struct Rejected {
  std::string_view document;
  std::string_view line;
};

// Every message the reader gives, with the line and key rules: an error inside
// a key name or a header's first part names the item before it (line 0 and no
// key at the start); an error in a value names the value's key and its line.
const Rejected kRejected[] = {
    // U+0000 where a line item would begin, also after a comment it ends.
    {"\0"sv, "Near line 0 (last key parsed ''): Unexpected EOF."},
    {"a = 1\n\0"sv, "Near line 1 (last key parsed ''): Unexpected EOF."},
    {"a = 1\n# note\0"sv, "Near line 2 (last key parsed ''): Unexpected EOF."},
    // What follows a pair or a header.
    {"a = 1 x",
     "Near line 1 (last key parsed ''): Expected a top-level item to end with a new "
     "line, comment or EOF, but got 'x' instead."},
    {"a = 12ab",
     "Near line 1 (last key parsed ''): Expected a top-level item to end with a new "
     "line, comment or EOF, but got 'a' instead."},
    {"[t] x",
     "Near line 1 (last key parsed 't'): Expected a top-level item to end with a new "
     "line, comment or EOF, but got 'x' instead."},
    {"a = 1979-05-27T07:32:00+01:00",
     "Near line 1 (last key parsed ''): Expected a top-level item to end with a new line, "
     "comment or EOF, but got '+' instead."},
    {"a = 1979-05-27 07:32:00Z",
     "Near line 1 (last key parsed ''): Expected a top-level item "
     "to end with a new line, comment or EOF, but got '0' instead."},
    {"a = 'x''y'",
     "Near line 1 (last key parsed ''): Expected a top-level item to end with a "
     "new line, comment or EOF, but got '\\'' instead."},
    // Headers.
    {"[[a] ]",
     "Near line 1 (last key parsed ''): Expected end of table array name delimiter "
     "']', but got ' ' instead."},
    {"[]",
     "Near line 0 (last key parsed ''): Unexpected end of table name. (Table names cannot "
     "be empty.)"},
    {"a = 1\n[a.]",
     "Near line 2 (last key parsed ''): Unexpected end of table name. (Table "
     "names cannot be empty.)"},
    {"[x]\n[y.\0]"sv,
     "Near line 2 (last key parsed 'x'): Unexpected end of table name. (Table "
     "names cannot be empty.)"},
    {"[.a]",
     "Near line 0 (last key parsed ''): Unexpected table separator. (Table names cannot "
     "be empty.)"},
    {"[a..b]",
     "Near line 1 (last key parsed ''): Unexpected table separator. (Table names "
     "cannot be empty.)"},
    {"[a b]",
     "Near line 1 (last key parsed ''): Expected '.' or ']' to end table name, but got "
     "'b' instead."},
    {"[x]\n[y z]",
     "Near line 2 (last key parsed 'x'): Expected '.' or ']' to end table name, "
     "but got 'z' instead."},
    {"[=]",
     "Near line 1 (last key parsed ''): Expected '.' or ']' to end table name, but got "
     "'=' instead."},
    {"[a",
     "Near line 1 (last key parsed ''): Expected '.' or ']' to end table name, but got "
     "'\\n' instead."},
    {"[ [a]]",
     "Near line 1 (last key parsed ''): Expected '.' or ']' to end table name, but "
     "got '[' instead."},
    // Keys.
    {"= 1", "Near line 0 (last key parsed ''): Unexpected key separator '='."},
    {"a = 1\n# two\n\n= 2", "Near line 2 (last key parsed ''): Unexpected key separator '='."},
    {"\xef\xbb\xbf"
     "a = 1",
     "Near line 0 (last key parsed ''): Bare keys cannot contain "
     "'\\ufeff'."},
    {"a.b = 1", "Near line 0 (last key parsed ''): Bare keys cannot contain '.'."},
    {"a = 1\nb.c = 2", "Near line 1 (last key parsed ''): Bare keys cannot contain '.'."},
    {"[t]\nb:c = 2", "Near line 1 (last key parsed 't'): Bare keys cannot contain ':'."},
    {"key", "Near line 0 (last key parsed ''): Bare keys cannot contain '\\n'."},
    {"k\xff = 1", "Near line 0 (last key parsed ''): Bare keys cannot contain '\\xff'."},
    {"a\rb = 1", "Near line 0 (last key parsed ''): Bare keys cannot contain '\\r'."},
    {"a b = 1",
     "Near line 1 (last key parsed 'a'): Expected key separator '=', but got 'b' "
     "instead."},
    {"[t]\n\"q r\" : 1",
     "Near line 2 (last key parsed 't.q r'): Expected key separator '=', "
     "but got ':' instead."},
    {"a \n= 1",
     "Near line 1 (last key parsed 'a'): Expected key separator '=', but got '\\n' "
     "instead."},
    // The start of a value.
    {"x = 1\n\nendpoint = somewhere",
     "Near line 3 (last key parsed 'endpoint'): Expected value "
     "but found \"somewhere\" instead."},
    {"endpoint =",
     "Near line 1 (last key parsed 'endpoint'): Expected value but found '\\n' "
     "instead."},
    {"t = { x = 1 }", "Near line 1 (last key parsed 't'): Expected value but found '{' instead."},
    {"a = # no value", "Near line 1 (last key parsed 'a'): Expected value but found '#' instead."},
    {"a = \0"sv, "Near line 1 (last key parsed 'a'): Expected value but found '\\x00' instead."},
    {"a = [true,false]",
     "Near line 1 (last key parsed 'a'): Expected value but found "
     "\"true,false]\" instead."},
    {"a = True", "Near line 1 (last key parsed 'a'): Expected value but found \"True\" instead."},
    {"a = étoile\x01\xfe",
     "Near line 1 (last key parsed 'a'): Expected value but found "
     "\"étoile\\x01\\xfe\" instead."},
    {"a = .5", "Near line 1 (last key parsed 'a'): Floats must start with a digit, not '.'."},
    {"a = -.5", "Near line 1 (last key parsed 'a'): Floats must start with a digit, not '.'."},
    {"a = +x", "Near line 1 (last key parsed 'a'): Expected a digit but got 'x'."},
    {"a = -_1", "Near line 1 (last key parsed 'a'): Expected a digit but got '_'."},
    // Arrays.
    {"a = [,]", "Near line 1 (last key parsed 'a'): Unexpected array value terminator ','."},
    {"a = [1,,2]", "Near line 1 (last key parsed 'a'): Unexpected array value terminator ','."},
    {"a = [1 2]",
     "Near line 1 (last key parsed 'a'): Expected an array value terminator ',' or "
     "an array terminator ']', but got '2' instead."},
    {"a = [1",
     "Near line 1 (last key parsed 'a'): Expected an array value terminator ',' or an "
     "array terminator ']', but got '\\x00' instead."},
    {"a = [\n  1, # one\n  2 # two\n  3\n]",
     "Near line 1 (last key parsed 'a'): Expected an "
     "array value terminator ',' or an array terminator "
     "']', but got '3' instead."},
    {"a = [1,", "Near line 1 (last key parsed 'a'): Expected value but found '\\x00' instead."},
    {"a = 1\n\nb = [\n  1,\n  \"x\",\n]",
     "Near line 3 (last key parsed 'b'): Array contains "
     "values of type 'Integer' and 'String', but arrays "
     "must be homogeneous."},
    {"a = [[1], 1]",
     "Near line 1 (last key parsed 'a'): Array contains values of type 'Array' "
     "and 'Integer', but arrays must be homogeneous."},
    {"a = [1, 1, 2.5, 'x']",
     "Near line 1 (last key parsed 'a'): Array contains values of type "
     "'Integer' and 'Float', but arrays must be homogeneous."},
    {"a = [ true , 1979-05-27 ]",
     "Near line 1 (last key parsed 'a'): Array contains values of "
     "type 'Bool' and 'Datetime', but arrays must be homogeneous."},
    // Strings.
    {"a = \"abc\ndef\"", "Near line 1 (last key parsed 'a'): Strings cannot contain new lines."},
    {"a = \"abc\r\"", "Near line 1 (last key parsed 'a'): Strings cannot contain new lines."},
    {"a = 'abc", "Near line 1 (last key parsed 'a'): Strings cannot contain new lines."},
    {"[\"a\nb\"]", "Near line 0 (last key parsed ''): Strings cannot contain new lines."},
    {"a = \"\\/\"",
     "Near line 1 (last key parsed 'a'): Invalid escape character '/'. Only the "
     "following escape characters are allowed: \\b, \\t, \\n, \\f, \\r, \\\", "
     "\\/, \\\\, \\uXXXX and \\UXXXXXXXX."},
    {"a = 1\n\"k\\q\" = 1",
     "Near line 1 (last key parsed ''): Invalid escape character 'q'. "
     "Only the following escape characters are allowed: \\b, \\t, \\n, "
     "\\f, \\r, \\\", \\/, \\\\, \\uXXXX and \\UXXXXXXXX."},
    {"a = \"\\\n\"",
     "Near line 1 (last key parsed 'a'): Invalid escape character '\\n'. Only "
     "the following escape characters are allowed: \\b, \\t, \\n, \\f, \\r, "
     "\\\", \\/, \\\\, \\uXXXX and \\UXXXXXXXX."},
    {"a = \"\"\"x\\ \ny\"\"\"",
     "Near line 1 (last key parsed 'a'): Invalid escape character "
     "' '. Only the following escape characters are allowed: \\b, "
     "\\t, \\n, \\f, \\r, \\\", \\/, \\\\, \\uXXXX and \\UXXXXXXXX."},
    {"a = \"ab\\u12G4\"",
     "Near line 1 (last key parsed 'a'): Expected four hexadecimal digits "
     "after '\\u', but got 'ab\\u12G' instead."},
    {"a = \"\\u00é\"",
     "Near line 1 (last key parsed 'a'): Expected four hexadecimal digits "
     "after '\\u', but got '\\u00é' instead."},
    {"a = \"\"\"\nx\\u12\"\"\"",
     "Near line 1 (last key parsed 'a'): Expected four hexadecimal "
     "digits after '\\u', but got '\nx\\u12\"' instead."},
    {"a = \"\\U0001F60\"",
     "Near line 1 (last key parsed 'a'): Expected eight hexadecimal "
     "digits after '\\U', but got '\\U0001F60\"' instead."},
    {"a = \"\\uD800\"",
     "Near line 1 (last key parsed 'a'): Escaped character '\\uD800' is not "
     "valid UTF-8."},
    {"a = \"\"\"\\udfff\"\"\"",
     "Near line 1 (last key parsed 'a'): Escaped character "
     "'\\udfff' is not valid UTF-8."},
    {"a = \"\\U00110000\\uD800\"",
     "Near line 1 (last key parsed 'a'): Escaped character "
     "'\\u00110000' is not valid UTF-8."},
    {"a = 1\n\"k\\uD800\" = 2",
     "Near line 1 (last key parsed ''): Escaped character "
     "'\\uD800' is not valid UTF-8."},
    {"[t]\n[\"\\uDC00\".x]",
     "Near line 1 (last key parsed 't'): Escaped character "
     "'\\uDC00' is not valid UTF-8."},
    // A string is judged for its escapes once complete, after what its
    // characters show on the way.
    {"a = \"\\uD800\\q\"",
     "Near line 1 (last key parsed 'a'): Invalid escape character 'q'. "
     "Only the following escape characters are allowed: \\b, \\t, \\n, "
     "\\f, \\r, \\\", \\/, \\\\, \\uXXXX and \\UXXXXXXXX."},
    {"a = \"\"\"never closed\n",
     "Near line 1 (last key parsed 'a'): Unexpected EOF inside a "
     "multi-line string: its closing delimiter is missing."},
    {"a = '''never\nclosed''",
     "Near line 1 (last key parsed 'a'): Unexpected EOF inside a "
     "multi-line string: its closing delimiter is missing."},
    // Keys and tables defined twice, or used as what they are not.
    {"a = 1\na = 2", "Near line 2 (last key parsed 'a'): Key 'a' has already been defined."},
    {"[x]\na = 1\na = 2",
     "Near line 3 (last key parsed 'x.a'): Key 'x.a' has already been "
     "defined."},
    {"[a]\n[a]", "Near line 2 (last key parsed ''): Key 'a' has already been defined."},
    {"[x.y]\n[x.y]", "Near line 2 (last key parsed 'x'): Key 'x.y' has already been defined."},
    {"[a.b]\n[a]\n[a]", "Near line 3 (last key parsed ''): Key 'a' has already been defined."},
    {"[[a]]\n[a]", "Near line 2 (last key parsed ''): Key 'a' has already been defined."},
    {"a = 1\n[a]", "Near line 2 (last key parsed ''): Key 'a' has already been defined."},
    {"[[a]]\n[a.b.c]\n[[a]]\n[a.b]\n[a.b]",
     "Near line 5 (last key parsed 'a'): Key 'a.b' has "
     "already been defined."},
    {"a = 1\n[a.b]", "Near line 2 (last key parsed ''): Key 'a' was already created as a hash."},
    {"[x]\na = [1]\n[x.a.b]",
     "Near line 3 (last key parsed 'x'): Key 'x.a' was already "
     "created as a hash."},
    {"[a]\n[[a]]",
     "Near line 2 (last key parsed ''): Key 'a' was already created and cannot be "
     "used as an array."},
    {"[x]\ny = 1\n[[x.y]]",
     "Near line 3 (last key parsed 'x'): Key 'x.y' was already created "
     "and cannot be used as an array."},
    // Numbers and date-times, judged once complete.
    {"a = 9223372036854775808",
     "Near line 1 (last key parsed 'a'): Integer "
     "'9223372036854775808' is out of the range of 64-bit signed "
     "integers."},
    {"a = -9_223_372_036_854_775_809",
     "Near line 1 (last key parsed 'a'): Integer "
     "'-9_223_372_036_854_775_809' is out of the range of "
     "64-bit signed integers."},
    {"a = 1__2",
     "Near line 1 (last key parsed 'a'): Invalid integer \"1__2\": underscores must "
     "be surrounded by digits"},
    {"a = 1_",
     "Near line 1 (last key parsed 'a'): Invalid integer \"1_\": underscores must be "
     "surrounded by digits"},
    {"a = 1_.5",
     "Near line 1 (last key parsed 'a'): Invalid float \"1_.5\": underscores must "
     "be surrounded by digits"},
    {"a = 1.5e_3",
     "Near line 1 (last key parsed 'a'): Invalid float \"1.5e_3\": underscores "
     "must be surrounded by digits"},
    {"a = 1.",
     "Near line 1 (last key parsed 'a'): Invalid float \"1.\": '.' must be followed "
     "by one or more digits"},
    {"a = 1.e5",
     "Near line 1 (last key parsed 'a'): Invalid float \"1.e5\": '.' must be "
     "followed by one or more digits"},
    {"a = 1.2.3", "Near line 1 (last key parsed 'a'): Invalid float value: \"1.2.3\""},
    {"a = 1e", "Near line 1 (last key parsed 'a'): Invalid float value: \"1e\""},
    {"a = 1.5-3", "Near line 1 (last key parsed 'a'): Invalid float value: \"1.5-3\""},
    {"a = 1e309",
     "Near line 1 (last key parsed 'a'): Float '1e309' is out of the range of "
     "64-bit IEEE-754 floating-point numbers."},
    {"a = -1_8e307",
     "Near line 1 (last key parsed 'a'): Float '-1_8e307' is out of the range "
     "of 64-bit IEEE-754 floating-point numbers."},
    {"a = 1979-13-01",
     "Near line 1 (last key parsed 'a'): Invalid TOML Datetime: "
     "\"1979-13-01\"."},
    {"a = 1979-05-27T25:00:00Z",
     "Near line 1 (last key parsed 'a'): Invalid TOML Datetime: "
     "\"1979-05-27T25:00:00Z\"."},
    {"a = 1979-05-27T07:32Z",
     "Near line 1 (last key parsed 'a'): Invalid TOML Datetime: "
     "\"1979-05-27T07:32Z\"."},
    {"a = [\n1_\n]",
     "Near line 1 (last key parsed 'a'): Invalid integer \"1_\": underscores "
     "must be surrounded by digits"},
};

// Each document is streamed into the failure text so the failing case can be found; the documents
// written with the sv suffix keep their embedded U+0000 bytes, which a plain character-pointer
// literal would cut off at the first NUL.
TEST(DocumentReader, RejectsWithTheLineThatSaysWhy) {
  for (const Rejected& rejected : kRejected) {
    EXPECT_EQ(errorOf(rejected.document), rejected.line) << "document: " << rejected.document;
  }
}

// When one line holds several faults, the one met first while reading is reported, so the
// duplicate-key check runs only after the value has been read in full.
TEST(DocumentReader, FirstFaultInReadingOrderWins) {
  // The value's fault is met before the key is stored a second time, and the
  // array's kinds before its key.
  EXPECT_EQ(errorOf("a = 1\na = 1_"),
            "Near line 2 (last key parsed 'a'): Invalid integer \"1_\": underscores must be "
            "surrounded by digits");
  // The mixed array is rejected for its element kinds, although key 'a' is also a duplicate.
  EXPECT_EQ(errorOf("a = 1\na = [1, 'x']"),
            "Near line 2 (last key parsed 'a'): Array contains values of type 'Integer' and "
            "'String', but arrays must be homogeneous.");
  // A header is applied before the rest of its line is looked at.
  EXPECT_EQ(errorOf("[a]\n[a] x"),
            "Near line 2 (last key parsed ''): Key 'a' has already been "
            "defined.");
}

// One pair per value kind, each checked for its decoded value and not only for being accepted.
TEST(DocumentReader, ReadsEveryKindOfValue) {
  const Result<TomlTable> parsed = parseTOMLDocument(
      "s = \"text\"\n"
      "i = -0042\n"
      "p = +9_223_372_036_854_775_807\n"
      "m = -9223372036854775808\n"
      "f = 6.25e-1\n"
      "g = 1e-400\n"
      "b = false\n"
      "d = 1979-05-27T00:32:00.5-07:00\n"
      "z = 1979-05-27T07:32:00Z\n"
      "e = []\n"
      "n = [ [ 1, 2 ], [ 'a' ], ]\n");
  ASSERT_TRUE(parsed) << parsed.error().message;
  const TomlTable& root = *parsed;
  EXPECT_EQ(stringAt(root, "s"), "text");
  // Leading zeros are accepted after a sign, so -0042 reads as -42.
  EXPECT_EQ(*at(root, "i").get<std::int64_t>(), -42);
  // Underscores and a leading '+' are allowed up to the exact 64-bit bounds, in both directions.
  EXPECT_EQ(*at(root, "p").get<std::int64_t>(), INT64_MAX);
  EXPECT_EQ(*at(root, "m").get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(*at(root, "f").get<double>(), 0.625);
  // 1e-400 is below the smallest double and is read as 0.0 rather than being rejected, unlike the
  // too-large floats in kRejected.
  EXPECT_EQ(*at(root, "g").get<double>(), 0.0);
  EXPECT_EQ(*at(root, "b").get<bool>(), false);
  // 00:32 at -07:00 is 07:32 UTC, the same second count as z below; the offset -07:00 is stored as
  // -25200 seconds and the .5 fraction as 500000000 nanoseconds.
  EXPECT_EQ(*at(root, "d").get<TomlDateTime>(), (TomlDateTime{296638320, 500000000, -25200}));
  EXPECT_EQ(*at(root, "z").get<TomlDateTime>(), (TomlDateTime{296638320, 0, 0}));
  EXPECT_TRUE(at(root, "e").get<TomlArray>()->empty());
  // Nested arrays may hold different element kinds, because the outer array's elements are all
  // arrays; a trailing comma before ']' is allowed.
  const TomlArray& nested = *at(root, "n").get<TomlArray>();
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(*(*nested[0].get<TomlArray>())[1].get<std::int64_t>(), 2);
  EXPECT_EQ(*(*nested[1].get<TomlArray>())[0].get<std::string>(), "a");
}

// The environment override lives only inside the lambda, so the zone applies while the document is
// read, and the checks below rely on the conversion having already happened during the parse.
TEST(DocumentReader, DateTimesWithoutZoneAreLocal) {
  const Result<TomlTable> parsed = [] {
    // A POSIX TZ rule for standard time five hours west of UTC with daylight time, switching on
    // the second Sunday of March and the first Sunday of November.
    const EnvironmentOverride zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    return parseTOMLDocument(
        "t = 1979-05-27T07:32:00\nd = 1979-01-27\nf = 1979-05-27T07:32:00.25\n"
        "spring = 1979-03-11T03:30:00\nautumn = 1979-11-04T01:30:00\n");
  }();
  ASSERT_TRUE(parsed) << parsed.error().message;
  // 07:32 local daylight time is 11:32 UTC, four hours after the 07:32Z second count used earlier,
  // with the offset stored as -14400.
  EXPECT_EQ(*at(*parsed, "t").get<TomlDateTime>(),
            (TomlDateTime{296638320 + 4 * 3600, 0, -4 * 3600}));
  // A bare date is taken as local midnight; in January that is standard time, so 00:00 local is
  // 05:00 UTC and the offset is -18000.
  EXPECT_EQ(*at(*parsed, "d").get<TomlDateTime>(), (TomlDateTime{286261200, 0, -5 * 3600}));
  // A local time keeps its fraction as nanoseconds: .25 becomes 250000000.
  EXPECT_EQ(at(*parsed, "f").get<TomlDateTime>()->nanoseconds, 250000000);
  // Just after the clocks go forward, and in the hour that occurs twice (the
  // first occurrence is taken).
  EXPECT_EQ(*at(*parsed, "spring").get<TomlDateTime>(), (TomlDateTime{289985400, 0, -4 * 3600}));
  // 310541400 is 05:30 UTC on 1979-11-04, which is 01:30 at -4 hours, the earlier of the two
  // 01:30s.
  EXPECT_EQ(*at(*parsed, "autumn").get<TomlDateTime>(), (TomlDateTime{310541400, 0, -4 * 3600}));
}

// Covers basic, literal, multi-line basic and multi-line literal strings as values and as keys;
// the sv suffix keeps the U+0000 byte inside the value of nul.
TEST(DocumentReader, StringsInFourForms) {
  const Result<TomlTable> parsed = parseTOMLDocument(
      "basic = \"tab\\there \\\"q\\\" \\\\ \\b\\f\\r\\n \\u00e9 \\U0001F600 \\u20AC\"\n"
      "literal = 'C:\\Users\\x\\'\n"
      "empty = \"\"\n"
      "ml = \"\"\"\nfirst\n  second \\\n   \t\n   third\\\\\nlast\"\"\"\n"
      "mlq = \"\"\"one \"\" two \\\"\"\" three\"\"\"\n"
      "mll = '''\nraw \\n ''\nend'''\n"
      "mllcr = '''\r\nkept'''\n"
      "mlcr = \"\"\"\r\nkept\r\nas written\"\"\"\n"
      "nbsp = \"\"\"a\\\n\xc2\xa0\xe3\x80\x80"
      "b\"\"\"\n"
      "bad = \"x\xff\xe2\x82y\"\n"
      "rawbad = 'x\xffy'\n"
      "nul = \"a\0b\"\n"
      "\"quoted key\" = 1\n"
      "'literal.key' = 2\n"
      "\"\" = 3\n"
      "\"\"\"multi\nkey\"\"\" = 4\n"sv);
  ASSERT_TRUE(parsed) << parsed.error().message;
  const TomlTable& root = *parsed;
  EXPECT_EQ(stringAt(root, "basic"),
            "tab\there \"q\" \\ \b\f\r\n \xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac");
  // A literal string keeps its backslashes, including the one right before the closing quote.
  EXPECT_EQ(stringAt(root, "literal"), "C:\\Users\\x\\");
  EXPECT_EQ(stringAt(root, "empty"), "");
  // The newline right after the opening delimiter is dropped; a backslash at a line end removes
  // the break and all following whitespace, blank lines included, so "second " joins "third"; an
  // escaped backslash before a break keeps that break.
  EXPECT_EQ(stringAt(root, "ml"), "first\n  second third\\\nlast");
  // Up to two quotes may appear unescaped, and an escaped quote may be followed by two more before
  // the real delimiter.
  EXPECT_EQ(stringAt(root, "mlq"), "one \"\" two \"\"\" three");
  // Multi-line literal strings decode no escapes and drop only the opening newline.
  EXPECT_EQ(stringAt(root, "mll"), "raw \\n ''\nend");
  // A CR LF right after the opening delimiter is not dropped here; only a lone LF is, so the \r\n
  // stays in the value.
  EXPECT_EQ(stringAt(root, "mllcr"), "\r\nkept");
  EXPECT_EQ(stringAt(root, "mlcr"), "\r\nkept\r\nas written");
  // The multi-byte sequences after the line-ending backslash are removed along with the break,
  // leaving "ab".
  EXPECT_EQ(stringAt(root, "nbsp"), "ab");
  // In a basic string each of the three bytes that do not form valid UTF-8 is replaced by the same
  // three-byte sequence, while the literal string below keeps its bytes as written.
  EXPECT_EQ(stringAt(root, "bad"), "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdy");
  EXPECT_EQ(stringAt(root, "rawbad"), "x\xffy");
  // The expected value is built with the s suffix so that its length includes the embedded NUL.
  EXPECT_EQ(stringAt(root, "nul"), "a\0b"s);
  EXPECT_EQ(*at(root, "quoted key").get<std::int64_t>(), 1);
  // A dot inside a quoted key is part of the name, not a separator.
  EXPECT_EQ(*at(root, "literal.key").get<std::int64_t>(), 2);
  // An empty quoted key is allowed, and a multi-line string may also serve as a key.
  EXPECT_EQ(*at(root, "").get<std::int64_t>(), 3);
  EXPECT_EQ(*at(root, "multi\nkey").get<std::int64_t>(), 4);
}

// Blank lines, comments, CR LF ends and U+0000 bytes are all treated as ends of line items, and
// none of them adds keys.
TEST(DocumentReader, LinesCommentsAndEnds) {
  // Nothing but blank lines and comments is an empty document.
  for (std::string_view empty : {""sv, "\n\n"sv, "# only\n  # comments\r\n\t\n"sv}) {
    const Result<TomlTable> parsed = parseTOMLDocument(empty);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->size(), 0u);
  }
  // A missing final line break, CR LF line ends and U+0000 after a pair.
  for (std::string_view document :
       {"a = 'x' # c\nb = \"y\""sv, "a = 'x'\r\nb = \"y\"\r\n"sv, "a = 'x'\0b = \"y\"\0"sv,
        "\r\n  a\t=\t'x'  # c\r\n\r\nb = \"y\"  "sv}) {
    // Each variant must give exactly the same two pairs: no final break, CR LF endings, U+0000
    // ending a pair, a leading blank CR LF line, tabs around '=' and trailing spaces.
    const Result<TomlTable> parsed = parseTOMLDocument(document);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(stringAt(*parsed, "a"), "x");
    EXPECT_EQ(stringAt(*parsed, "b"), "y");
  }
  // The same document with and without a final line break gives the same error.
  EXPECT_EQ(errorOf("a = 1\nb = [1,"), errorOf("a = 1\nb = [1,\n"));
}

// Builds nested tables from headers in an order that reopens tables created implicitly, and
// appends to arrays of tables.
TEST(DocumentReader, TablesAndArraysOfTables) {
  const Result<TomlTable> parsed = parseTOMLDocument(
      "top = 1\n"
      "[a.b]\n"
      "x = 1\n"
      "[a]\n"
      "y = 2\n"
      "[[list]]\n"
      "n = 1\n"
      "[list.sub]\n"
      "m = 1\n"
      "[[list]]\n"
      "n = 2\n"
      "[ \"q\" . 'r' . s ]\n"
      "[K]\n"
      "[k]\n");
  ASSERT_TRUE(parsed) << parsed.error().message;
  const TomlTable& root = *parsed;
  EXPECT_EQ(*at(root, "top").get<std::int64_t>(), 1);
  // [a] after [a.b] is accepted because 'a' was only created implicitly as a step toward a.b, and
  // the pairs of both headers end up in one table.
  const TomlTable& a = *at(root, "a").table();
  EXPECT_EQ(*at(a, "y").get<std::int64_t>(), 2);
  EXPECT_EQ(*at(*at(a, "b").table(), "x").get<std::int64_t>(), 1);
  const TomlTableArray& list = *at(root, "list").get<TomlTableArray>();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(*at(*list[0], "n").get<std::int64_t>(), 1);
  // [list.sub] attaches to the most recent [[list]] element, so only the first element gets sub.
  EXPECT_EQ(*at(*at(*list[0], "sub").table(), "m").get<std::int64_t>(), 1);
  EXPECT_EQ(*at(*list[1], "n").get<std::int64_t>(), 2);
  EXPECT_EQ(list[1]->find("sub"), nullptr);
  // Spaces around the dots and the mixed quoted, literal and bare parts all name the same
  // three-level path q.r.s.
  EXPECT_NE(at(*at(*at(root, "q").table(), "r").table(), "s").table(), nullptr);
  EXPECT_NE(at(root, "K").table(), nullptr);
  // Keys are case-sensitive, so [K] and [k] are two separate tables.
  EXPECT_NE(at(root, "k").table(), nullptr);
  // Keys keep the order in which the document defines them.
  std::string order;
  // entries() yields pointer-like items whose first member is the key.
  for (auto entry : root.entries()) order += entry->first + " ";
  EXPECT_EQ(order, "top a list q K k ");
}

TEST(DocumentReader, PairNamingATableOnlyPassedThroughKeepsTheTable) {
  const Result<TomlTable> parsed = parseTOMLDocument("[x.y.z]\n[x]\ny = 1\n");
  ASSERT_TRUE(parsed) << parsed.error().message;
  const TomlValue& y = at(*at(*parsed, "x").table(), "y");
  ASSERT_NE(y.table(), nullptr);
  EXPECT_NE(y.table()->find("z"), nullptr);
  EXPECT_EQ(errorOf("[x.y.z]\n[x]\ny = 1\ny = 2"),
            "Near line 4 (last key parsed 'x.y'): Key 'x.y' has already been defined.");
}

// Matches only this exact key name, so any other key, even one containing this text, is not
// treated as secret.
bool isSecret(std::string_view key) {
  return key == "zelt_secret_access_key";
}

// With isSecretKey set, any text quoted from the secret key's value is replaced by *** in every
// message kind, while the key's own name is still shown.
TEST(DocumentReader, SecretValuesAreMaskedInMessages) {
  const TomlReadOptions options{.isSecretKey = isSecret};
  // The secret key's name still appears as the last key parsed; only quoted value text is masked.
  const std::string_view prefix = "Near line 1 (last key parsed 'zelt_secret_access_key'): ";
  const Rejected masked[] = {
      {"zelt_secret_access_key = s3cr3t", "Expected value but found \"***\" instead."},
      {"zelt_secret_access_key = @s3cr3t", "Expected value but found '***' instead."},
      {"zelt_secret_access_key = [ s3cr3t ]", "Expected value but found \"***\" instead."},
      {"zelt_secret_access_key = \"s3cr3t\\u12x\"",
       "Expected four hexadecimal digits after '\\u', but got '***' instead."},
      {"zelt_secret_access_key = \"\"\"s3cr3t\\U12x\"\"\"",
       "Expected eight hexadecimal digits after '\\U', but got '***' instead."},
      {"zelt_secret_access_key = 123456789012345678901234",
       "Integer '***' is out of the range of 64-bit signed integers."},
      {"zelt_secret_access_key = 12__34",
       "Invalid integer \"***\": underscores must be surrounded by digits"},
      {"zelt_secret_access_key = 12_.34",
       "Invalid float \"***\": underscores must be surrounded by digits"},
      {"zelt_secret_access_key = 12.e4",
       "Invalid float \"***\": '.' must be followed by one or more digits"},
      {"zelt_secret_access_key = 12.3.4", "Invalid float value: \"***\""},
      {"zelt_secret_access_key = 12e999",
       "Float '***' is out of the range of 64-bit IEEE-754 floating-point numbers."},
      {"zelt_secret_access_key = 1234-56-78", "Invalid TOML Datetime: \"***\"."},
      // The messages that quote one character of the value.
      {"zelt_secret_access_key zSecrLq2N", "Expected key separator '=', but got '***' instead."},
      {"zelt_secret_access_key = -zSecr", "Expected a digit but got '***'."},
      {"zelt_secret_access_key = ['zSecr' X]",
       "Expected an array value terminator ',' or an array terminator ']', but got '***' "
       "instead."},
      {"zelt_secret_access_key = \"zSecr\\Lq2N\"",
       "Invalid escape character '***'. Only the following escape characters are allowed: "
       "\\b, \\t, \\n, \\f, \\r, \\\", \\/, \\\\, \\uXXXX and \\UXXXXXXXX."},
  };
  // Each case joins the shared prefix with the expected tail, so a mismatch shows the whole
  // message.
  for (const Rejected& rejected : masked) {
    EXPECT_EQ(errorOf(rejected.document, options),
              std::string(prefix) + std::string(rejected.line));
  }
  // What follows the secret on its line, once the pair is complete.
  for (const std::string_view document :
       {"zelt_secret_access_key = 'zSecr'Lq2N", "zelt_secret_access_key = 12Lq2N"}) {
    // Both the text after a closed string and the letters after a number are hidden the same way.
    EXPECT_EQ(errorOf(document, options),
              "Near line 1 (last key parsed ''): Expected a top-level item to end with a new line, "
              "comment or EOF, but got '***' instead.");
  }
  // Other keys' values, and the secret key's name itself, are shown as ever.
  EXPECT_EQ(errorOf("endpoint = s3cr3t", options),
            "Near line 1 (last key parsed 'endpoint'): Expected value but found \"s3cr3t\" "
            "instead.");
  // Masking stops at the secret's line: a fault on the next line quotes its character 'z'.
  EXPECT_EQ(errorOf("zelt_secret_access_key = 'x'\nendpoint = 'y'z", options),
            "Near line 2 (last key parsed ''): Expected a top-level item to end with a new line, "
            "comment or EOF, but got 'z' instead.");
  // The same holds after a table header following the secret pair.
  EXPECT_EQ(errorOf("zelt_secret_access_key = 'x'\n[t]z", options),
            "Near line 2 (last key parsed 't'): Expected a top-level item to end with a new line, "
            "comment or EOF, but got 'z' instead.");
  // A fault in another key's value on a later line still shows the value text.
  EXPECT_EQ(errorOf("zelt_secret_access_key = 'x'\nendpoint = 12__3", options),
            "Near line 2 (last key parsed 'endpoint'): Invalid integer \"12__3\": underscores "
            "must be surrounded by digits");
  // A quoted key whose text contains the secret name is not masked, because this error is in a key
  // and the value has not been reached.
  EXPECT_EQ(errorOf("\"zelt_secret_access_key\\u12\" = 1", options),
            "Near line 0 (last key parsed ''): Expected four hexadecimal digits after '\\u', but "
            "got 'zelt_secret_access_key\\u12\"' instead.");
}

// One million nested brackets must be handled without recursion deep enough to exhaust the call
// stack, both when unterminated and when balanced.
TEST(DocumentReader, DeepNestingNeedsNoDeepStack) {
  const std::size_t depth = 1'000'000;
  std::string open = "a = " + std::string(depth, '[');
  // The unterminated nesting ends in the same error a single open bracket gives at the end of
  // input, reported as '\x00'.
  EXPECT_EQ(errorOf(open),
            "Near line 1 (last key parsed 'a'): Expected value but found '\\x00' instead.");
  const Result<TomlTable> arrays = parseTOMLDocument(open + std::string(depth, ']'));
  ASSERT_TRUE(arrays) << arrays.error().message;

  // The loop adds depth/4 - 1 ".a" parts to the first "a", giving a 250000-part header path.
  std::string header = "[a";
  for (std::size_t i = 1; i < depth / 4; ++i) header += ".a";
  const Result<TomlTable> tables = parseTOMLDocument(header + "]\nx = 1\n");
  ASSERT_TRUE(tables) << tables.error().message;
}

}  // namespace
