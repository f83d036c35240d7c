// One character of UTF-8 text at a time: a byte that starts no valid sequence
// counts as a character of its own, so every input can be walked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct Utf8Char {
  char32_t code = 0;       // the code point, or the byte itself when !valid
  std::size_t length = 0;  // bytes taken from the text, 0 at its end
  bool valid = true;
};

// The character that starts at `pos`; past the end, U+0000 of length 0.
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of a Unicode scalar value.
void appendUtf8(std::string& out, char32_t code);
