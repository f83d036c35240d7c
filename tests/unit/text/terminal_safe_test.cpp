#include "text/terminal_safe.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalSafe, EscapesControlsAndBrokenUtf8Only) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"http://a.example/b/k?x=1#f", "http://a.example/b/k?x=1#f"},
      {"/\x1b]0;pwned\x07\x1b[2J", "/%1B]0;pwned%07%1B[2J"},
      {std::string_view("a\0b", 3), "a%00b"},
      {"line\r\nbreak\ttab", "line%0D%0Abreak%09tab"},
      {"\x7f", "%7F"},
      {"%41 stays", "%41 stays"},
      {"\xc2\x80 \xc2\x9b \xc2\x9f", "%C2%80 %C2%9B %C2%9F"},  // C1 controls, CSI among them
      {"\xc2\xa0 é € 😀", "\xc2\xa0 é € 😀"},                    // U+00A0 and beyond print
      {"\xff", "%FF"},
      {"\xc3", "%C3"},                       // truncated at the end
      {"\xc3(", "%C3("},                     // truncated before ASCII
      {"\xe2\x82", "%E2%82"},                // each byte of a broken sequence on its own
      {"\xc0\xaf", "%C0%AF"},                // overlong
      {"\xed\xa0\x80", "%ED%A0%80"},         // surrogate
      {"\xf4\x90\x80\x80", "%F4%90%80%80"},  // above U+10FFFF
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(terminalSafe(text), expected) << text;
  }
}

}  // namespace
