/*
 * Splits a comma-separated flag name list into views trimmed of blanks.
 */
#include "cmdline/flag_spec.h"

#include <algorithm>

namespace cmdline {

std::vector<std::string_view> splitFlagNames(std::string_view nameList) {
  std::vector<std::string_view> names;
  while (true) {
    const std::size_t comma = nameList.find(',');
    std::string_view name = nameList.substr(0, comma);
    // The min makes an all-blank name become empty instead of trimming past its end. An empty
    // list, or an empty part as in "a,,b", gives an empty name.
    name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
    name.remove_suffix(name.size() - (name.find_last_not_of(' ') + 1));
    names.push_back(name);
    if (comma == std::string_view::npos) return names;
    nameList.remove_prefix(comma + 1);
  }
}

}  // namespace cmdline
