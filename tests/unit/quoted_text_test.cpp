#include "quoted_text.h"

#include <gtest/gtest.h>

TEST(QuotedText, EscapesWhatCouldNotBeToldApart) {
  const struct {
    std::string_view text;
    std::string_view quoted;
  } cases[] = {
      {"", R"("")"},
      {"%zz", R"("%zz")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\r\a\b\f\v", R"("\t\n\r\a\b\f\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable UTF-8 stays
      {"\xc3", R"("\xc3")"},                                         // cut sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                                 // overlong form
      {"\xef\xbb\xbf", R"("\ufeff")"},                               // invisible
      {"\xc2\x85", R"("\u0085")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.quoted) << c.quoted;
}
