/*
 * Checks the single help line cmdline::flagLine builds for a flag: each name with one dash if
 * short and two if long, a placeholder for string flags, a tab, then the usage text.
 */
#include "cmdline/help.h"

#include <gtest/gtest.h>

namespace {

using cmdline::BoolFlagSpec;
using cmdline::FlagSpec;
using cmdline::StringFlagSpec;

TEST(FlagLine, NamesPlaceholderAndUsage) {
  struct Case {
    FlagSpec flag;
    const char* line;
  };
  // A back-quoted word in the usage becomes the placeholder and loses its quotes. Without a closed
  // pair, the placeholder is "value" and the text is kept as written. Leading spaces of the usage
  // are dropped. A default follows in quoted, escaped form.
  const Case cases[] = {
      {BoolFlagSpec{"help, h", "show help"}, "--help, -h\tshow help"},
      {StringFlagSpec{"bucket", "", ""}, "--bucket value\t"},
      {StringFlagSpec{"config,c", "", "Load settings from `FILE` first"},
       "--config FILE, -c FILE\tLoad settings from FILE first"},
      {StringFlagSpec{"x", "", "an `unclosed quote"}, "-x value\tan `unclosed quote"},
      {StringFlagSpec{"x", "", "``"}, "-x value\t"},
      {StringFlagSpec{"name", "a \"b\"\n", "  Greeting  "},
       "--name value\tGreeting   (default: \"a \\\"b\\\"\\n\")"},
      {BoolFlagSpec{"quiet", "no `MODE` for a switch"}, "--quiet\tno MODE for a switch"},
  };
  for (const Case& c : cases) EXPECT_EQ(cmdline::flagLine(c.flag), c.line);
}

}  // namespace
