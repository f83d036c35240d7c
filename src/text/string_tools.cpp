/*
 * ASCII-only text helpers: trimming returns views into the caller's text, and case changes touch
 * only A to Z, so bytes above 0x7F pass unchanged.
 */
#include "text/string_tools.h"

#include <algorithm>

namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isUpperAscii(std::string_view text, std::size_t i) {
  return i < text.size() && text[i] >= 'A' && text[i] <= 'Z';
}

}  // namespace

std::string_view trimmedFront(std::string_view text, std::string_view blanks) {
  // A text that is empty or made only of blanks yields an empty view.
  const std::size_t first = text.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trimmedBack(std::string_view text, std::string_view blanks) {
  const std::size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
  // Front first, then back: "  a b " becomes "a b".
  return trimmedBack(trimmedFront(text, blanks), blanks);
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator form is false when the lengths differ, so "ab" and "abc" never match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string lowerFirst(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = lowerAscii(out[0]);
  return out;
}

std::string lowerInitial(std::string_view text) {
  // "Failed" becomes "failed" and "SSL" stays; a single "A" becomes "a".
  return isUpperAscii(text, 0) && !isUpperAscii(text, 1) ? lowerFirst(text) : std::string(text);
}
