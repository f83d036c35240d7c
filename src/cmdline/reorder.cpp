/*
 * Scans once for the first flag and the first "--", then builds the result from three slices.
 */
#include "cmdline/reorder.h"

#include <algorithm>

namespace cmdline {

std::vector<std::string_view> reorderCommandArguments(std::span<const std::string_view> arguments) {
  // The command word itself is never taken for a flag.
  const std::size_t afterWord = std::min<std::size_t>(1, arguments.size());
  std::size_t firstFlag = arguments.size();
  std::size_t terminator = arguments.size();
  for (std::size_t i = afterWord; i < arguments.size(); ++i) {
    if (arguments[i] == "--") {
      terminator = i;
      break;
    }
    // Only the first flag is recorded, but the scan goes on to find a terminator.
    if (firstFlag == arguments.size() && arguments[i] != "-" && arguments[i].starts_with('-')) {
      firstFlag = i;
    }
  }
  // Turns an index into an iterator of the span.
  const auto at = [&](std::size_t index) { return arguments.begin() + static_cast<long>(index); };
  if (firstFlag == arguments.size()) return {at(afterWord), arguments.end()};
  // Example: ["cmd","a","-x","1","--","b"] gives firstFlag 2 and terminator 4, so the result is
  // ["-x","1","a","--","b"].
  std::vector<std::string_view> reordered(at(firstFlag), at(terminator));
  reordered.insert(reordered.end(), at(afterWord), at(firstFlag));
  reordered.insert(reordered.end(), at(terminator), arguments.end());
  return reordered;
}

}  // namespace cmdline
