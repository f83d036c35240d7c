// Small ASCII text tools the layers share. The C library's own classes are
// never asked: the program runs in the "C" locale, and its texts are protocol
// fields, file contents and error causes, not words of a language.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The text without any of `blanks` at its start, at its end, or at both.
std::string_view trimmedFront(std::string_view text, std::string_view blanks = kWhiteSpace);
std::string_view trimmedBack(std::string_view text, std::string_view blanks = kWhiteSpace);
std::string_view trimmed(std::string_view text, std::string_view blanks = kWhiteSpace);

// The text with every byte for which escape(byte) is true written as %XX.
template <typename Predicate>
std::string escapeBytes(std::string_view text, Predicate escape) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (escape(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(byte);
    }
  }
  return out;
}

// True for '0' to '9' alone.
constexpr bool isAsciiDigit(char32_t c) {
  return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The text with every ASCII capital letter in lower case.
std::string lowerCase(std::string_view text);

// Whether two texts are the same but for the case of ASCII letters.
bool sameIgnoringCase(std::string_view a, std::string_view b);

// The text with its first character in lower case.
std::string lowerFirst(std::string_view text);

// Causes from the libraries below start a sentence ("Failed to connect"); a
// line puts them after a colon, where they read in lower case. The first letter
// is lowered unless it starts an acronym ("HTTP/2 stream", "SSL"): then the
// text stays as it is.
std::string lowerInitial(std::string_view text);
