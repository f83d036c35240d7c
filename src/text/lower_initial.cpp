/*
 * Lowers a leading ASCII capital unless the next character is also a capital.
 */
#include "text/lower_initial.h"

#include <cctype>

std::string lowerInitial(std::string_view text) {
  std::string out(text);
  const auto isUpper = [&](std::size_t i) {
    return i < out.size() && std::isupper(static_cast<unsigned char>(out[i])) != 0;
  };
  // A one-letter "A" becomes "a", since isUpper reads past the end as false.
  if (isUpper(0) && !isUpper(1)) {
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return out;
}
