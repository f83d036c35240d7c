#include "text/string_tools.h"

#include <gtest/gtest.h>

namespace {

TEST(LowerInitial, LowersAWordButNotAnAcronym) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Failed to connect", "failed to connect"},
      {"HTTP/2 stream 1 was not closed cleanly", "HTTP/2 stream 1 was not closed cleanly"},
      {"SSL certificate problem", "SSL certificate problem"},
      {"A", "a"},
      {"already lower", "already lower"},
      {"", ""},
      {"42 things", "42 things"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lowerInitial(text), expected) << text;
}

TEST(LowerCase, LowersAsciiCapitalsOnly) {
  EXPECT_EQ(lowerCase("HTTPS://Ex-1.Test"), "https://ex-1.test");
  EXPECT_EQ(lowerCase("\xc3\x84@[`{"), "\xc3\x84@[`{");
  EXPECT_EQ(lowerFirst("SSL"), "sSL");
  EXPECT_EQ(lowerFirst(""), "");
}

TEST(Trimmed, DropsTheGivenBlanksAtEitherEnd) {
  EXPECT_EQ(trimmed(" \t\n\v\f\rhelp, h \r\n"), "help, h");
  EXPECT_EQ(trimmed(" \t \n"), "");
  EXPECT_EQ(trimmed(""), "");
  EXPECT_EQ(trimmed("a b"), "a b");
  EXPECT_EQ(trimmedFront(" \ta \t", " \t"), "a \t");
  EXPECT_EQ(trimmedBack(" \ta \r\n", " \t\r\n"), " \ta");
  EXPECT_EQ(trimmed("\r 5 \r\n", " \t"), "\r 5 \r\n");
}

}  // namespace
