/*
 * Builds one flag's help line. The usage text is split at a back-quoted word into a value
 * placeholder, a value flag adds that placeholder after each of its names, and a tab separates the
 * names from the usage so the column aligner can line them up.
 */
#include "cmdline/flag_line.h"

#include <string_view>

#include "text/quote.h"

namespace cmdline {
namespace {

struct UsageParts {
  std::string placeholder;
  std::string usage;
};

// "Load `FILE` first" gives the placeholder "FILE" and the usage "Load FILE
// first"; without a pair of back quotes there is no placeholder.
UsageParts splitPlaceholder(std::string_view usage) {
  // Only the first two back quotes count. With a single back quote, close stays npos and the usage
  // is returned whole, with no placeholder.
  const std::size_t open = usage.find('`');
  const std::size_t close = open == std::string_view::npos ? open : usage.find('`', open + 1);
  if (close == std::string_view::npos) return {"", std::string(usage)};
  const std::string_view word = usage.substr(open + 1, close - open - 1);
  std::string rest(usage.substr(0, open));
  rest += word;
  rest += usage.substr(close + 1);
  return {std::string(word), std::move(rest)};
}

// Text that is all white space gives an empty view; otherwise the view runs from the first to the
// last character that is not white space.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

std::string flagLine(const FlagSpec& flag) {
  UsageParts parts = splitPlaceholder(flagUsage(flag));
  if (const auto* valueFlag = std::get_if<StringFlagSpec>(&flag)) {
    // A value flag always shows a placeholder, "value" when its usage names none, so "config, c"
    // with "Load `FILE`" lists "--config FILE, -c FILE".
    if (parts.placeholder.empty()) parts.placeholder = "value";
    if (!valueFlag->defaultValue.empty()) {
      parts.usage += " (default: " + quoteText(valueFlag->defaultValue) + ")";
    }
  } else {
    parts.placeholder.clear();  // a switch takes no value
  }
  std::string line;
  for (std::string_view name : splitFlagNames(flagNameList(flag))) {
    if (!line.empty()) line += ", ";
    // One-letter names get one dash and longer names two: "help, h" gives "--help, -h".
    line += name.size() == 1 ? "-" : "--";
    line += name;
    if (!parts.placeholder.empty()) line += " " + parts.placeholder;
  }
  line += '\t';
  // White space at either end of the usage is never shown after the tab.
  line += trimmed(parts.usage);
  return line;
}

}  // namespace cmdline
