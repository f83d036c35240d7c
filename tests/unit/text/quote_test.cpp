#include "text/quote.h"

#include <gtest/gtest.h>

namespace {

std::string quoteFirstChar(std::string_view text) {
  return quoteChar(decodeUtf8(text, 0));
}

TEST(Quote, Characters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a", "'a'"},
      {" ", "' '"},
      {"\"", "'\"'"},
      {"'", "'\\''"},
      {"\\", "'\\\\'"},
      {"é", "'é'"},
      {"😀", "'😀'"},  // a symbol prints as itself
      {"\a", "'\\a'"},
      {"\b", "'\\b'"},
      {"\f", "'\\f'"},
      {"\n", "'\\n'"},
      {"\r", "'\\r'"},
      {"\t", "'\\t'"},
      {"\v", "'\\v'"},
      {std::string_view("\0", 1), "'\\x00'"},
      {"\x1b", "'\\x1b'"},
      {"\x7f", "'\\u007f'"},
      {"\xc2\x85", "'\\u0085'"},
      {"\xc2\xa0", "'\\u00a0'"},      // no-break space: a separator, not printable
      {"\xef\xbb\xbf", "'\\ufeff'"},  // byte-order mark: a format character
      {"\xee\x80\x80", "'\\ue000'"},  // private use
      {"\xf4\x8f\xbf\xbf", "'\\U0010ffff'"},
      {"\xcd\xb8", "'\\u0378'"},              // unassigned
      {"\xf0\xaf\xbf\xbf", "'\\U0002ffff'"},  // a noncharacter
      {"\xff", "'\\xff'"},                    // no valid UTF-8
      {"\xed\xa0\x80", "'\\xed'"},            // an encoded surrogate is no valid UTF-8
      {"\xc0\xaf", "'\\xc0'"},                // nor is an overlong form
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quoteFirstChar(text), quoted) << quoted;
}

TEST(Quote, Texts) {
  EXPECT_EQ(quoteText(""), "\"\"");
  EXPECT_EQ(quoteText("somewhere"), "\"somewhere\"");
  EXPECT_EQ(quoteText("true,false]"), "\"true,false]\"");
  EXPECT_EQ(quoteText("a\"b'c\\d"), "\"a\\\"b'c\\\\d\"");
  EXPECT_EQ(quoteText("tab\there\x01"), "\"tab\\there\\x01\"");
  EXPECT_EQ(quoteText("é\xff\xe2\x82z\xc2"), "\"é\\xff\\xe2\\x82z\\xc2\"");
}

}  // namespace
