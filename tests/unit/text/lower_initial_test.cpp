#include "text/lower_initial.h"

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

}  // namespace
