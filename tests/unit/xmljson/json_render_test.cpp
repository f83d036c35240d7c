#include "xmljson/json_render.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

std::string escaped(std::string_view text) {
  std::string out;
  escapeJsonString(text, out);
  return out;
}

TEST(EscapeJsonString, Table) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text ' 0x7f:\x7F", "\"plain / text ' 0x7f:\x7F\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\r", R"("\t\n\r")"},
      {std::string_view("\x00\x01\x08\x0C\x1F", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a> & <b>", R"("\u003ca\u003e \u0026 \u003cb\u003e")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xC2\x80",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xC2\x80\""},
      // Each byte that begins no well-formed sequence becomes one replacement character.
      {"\xFF", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xE0\x9F\xBF", R"("\ufffd\ufffd\ufffd")"},            // overlong
      {"\xE2\x82z", R"("\ufffd\ufffdz")"},                    // truncated
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.text), c.json) << c.text;
}

TEST(EscapeJsonString, Appends) {
  std::string out = "x: ";
  escapeJsonString("y", out);
  EXPECT_EQ(out, "x: \"y\"");
}

// A long text crosses the writer's steps of growth in the middle of runs and escapes.
TEST(EscapeJsonString, LongText) {
  std::string text;
  std::string json = "\"";
  for (int i = 0; i < 100000; ++i) {
    text += "ab<\xE2\x80\xA8";
    json += "ab\\u003c\\u2028";
  }
  json += '"';
  EXPECT_EQ(escaped(text), json);
}

}  // namespace
