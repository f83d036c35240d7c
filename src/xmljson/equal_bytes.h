// Equality of short byte strings such as names.
#pragma once

#include <cstddef>
#include <string_view>

// For the few bytes of a name, a call to memcmp costs more than the comparison itself.
inline bool equalBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
