/*
 * Walks the text by UTF-8 character, percent-encoding every byte of a control or invalid character
 * and copying the rest unchanged.
 */
#include "text/terminal_safe.h"

#include "text/string_tools.h"
#include "text/utf8.h"

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8(text, pos);
    const std::string_view bytes = text.substr(pos, c.length);
    // C1 controls arrive here only from valid two-byte sequences, so the bytes C2 85 become
    // %C2%85.
    const bool control = c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F);
    if (!c.valid || control) {
      out += escapeBytes(bytes, [](unsigned char) { return true; });
    } else {
      out.append(bytes);
    }
    pos += c.length;
  }
  return out;
}
