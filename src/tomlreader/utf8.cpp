/*
 * Decodes one UTF-8 character at a position and encodes a code point back to UTF-8. The decoder
 * checks the lead byte and the range of the second byte, then the continuation bytes. Any failure
 * is reported as one invalid byte, so each call before the end moves forward at least one byte.
 */
#include "tomlreader/utf8.h"

namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xc0) == 0x80;
}

}  // namespace

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {0, 0, true};
  auto byteAt = [&](std::size_t i) -> unsigned char {
    // Bytes past the end read as 0, which is not a continuation byte, so a truncated sequence is
    // invalid.
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0;
  };
  const unsigned char lead = byteAt(0);
  if (lead < 0x80) return {lead, 1, true};
  const Utf8Char invalid{lead, 1, false};

  // The second byte's range rules out overlong forms, surrogates and code
  // points above U+10FFFF.
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // Example limits: 0xe0 needs a second byte of 0xa0 or more and 0xed one of 0x9f or less; 0xf0
    // needs 0x90 or more and 0xf4 0x8f or less.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return invalid;
  }
  const unsigned char second = byteAt(1);
  if (second < low || second > high) return invalid;
  // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes.
  // Example: c3 a9 gives (0x03 << 6) | 0x29 = U+00E9.
  char32_t code = lead & (0xff >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byteAt(i);
    if (!isContinuation(next)) return invalid;
    code = (code << 6) | (next & 0x3f);
  }
  return {code, length, true};
}

void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}
