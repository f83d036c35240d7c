/*
 * Checks how cmdline::classifyArgument splits one command-line word into a kind, a flag name and
 * an optional value. The cases are a table, each run and compared on its own under a trace of its
 * word.
 */
#include "cmdline/flags.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using cmdline::ArgumentKind;

TEST(FlagSyntax, ClassifiesOneArgument) {
  struct Case {
    const char* argument;
    ArgumentKind kind;
    const char* name;
    // An empty optional means the word has no '=' part, while "" means an '=' with nothing after
    // it, as in "-bucket=".
    std::optional<const char*> value;
  };
  // One or two leading dashes both make a flag. Only the first '=' splits name from value, so
  // "--bucket=a=b" gives the value "a=b". Three dashes or an empty name is malformed, while "" and
  // a lone "-" stay positional.
  const Case cases[] = {
      {"", ArgumentKind::kPositional, "", {}},
      {"-", ArgumentKind::kPositional, "", {}},
      {"bucket", ArgumentKind::kPositional, "", {}},
      {"--", ArgumentKind::kTerminator, "", {}},
      {"-b", ArgumentKind::kFlag, "b", {}},
      {"--bucket", ArgumentKind::kFlag, "bucket", {}},
      {"-bucket=", ArgumentKind::kFlag, "bucket", ""},
      {"--bucket=a=b", ArgumentKind::kFlag, "bucket", "a=b"},
      {"--a-b", ArgumentKind::kFlag, "a-b", {}},
      {"---x", ArgumentKind::kMalformed, "", {}},
      {"--=x", ArgumentKind::kMalformed, "", {}},
      {"-=", ArgumentKind::kMalformed, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const cmdline::ClassifiedArgument classified = cmdline::classifyArgument(c.argument);
    EXPECT_EQ(classified.kind, c.kind);
    EXPECT_EQ(classified.name, c.name);
    // Turns the expected const char* into an optional string_view, so an absent value matches only
    // nullopt and "" matches only an empty value.
    EXPECT_EQ(classified.value, c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
  }
}

}  // namespace
