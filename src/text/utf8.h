// UTF-8 decoding and encoding, shared by the readers of the credentials file and
// of listings and by the quoted forms in messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length (2 to 4) of the well-formed multi-byte sequence that starts at `p`, or 0 when
// the bytes there are no such sequence: a stray continuation byte, a truncated or overlong
// sequence, an encoded surrogate, or a value above U+10FFFF. Stores the code point in
// `codePoint`. `p` must point at a byte of 0x80 or above, before `end`.
inline std::size_t decodeUtf8(const unsigned char* p, const unsigned char* end,
                              char32_t& codePoint) {
  const unsigned char lead = p[0];
  std::size_t length;
  unsigned char low = 0x80;  // the range of the second byte, narrowed for some lead bytes
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return 0;
  codePoint = (codePoint << 6) | (p[1] & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (p[i] & 0x3F);
  }
  return length;
}

// Appends the UTF-8 encoding of a code point up to U+10FFFF that is not a surrogate.
inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One character of a text at a time: a byte that starts no valid sequence counts
// as a character of its own, so every input can be walked.
struct Utf8Char {
  char32_t code = 0;       // the code point, or the byte itself when !valid
  std::size_t length = 0;  // bytes taken from the text, 0 at its end
  bool valid = true;
};

// The character that starts at `pos`; past the end, U+0000 of length 0.
inline Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {0, 0, true};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  if (*p < 0x80) return {*p, 1, true};
  char32_t code = 0;
  const std::size_t length = decodeUtf8(p, p + (text.size() - pos), code);
  if (length == 0) return {*p, 1, false};
  return {code, length, true};
}
