#include "text/terminal_safe.h"

#include "text/utf8.h"

namespace {

void appendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    out.push_back('%');
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 0xF]);
  }
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8(text, pos);
    const std::string_view bytes = text.substr(pos, c.length);
    const bool control = c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F);
    if (!c.valid || control) {
      appendEscaped(out, bytes);
    } else {
      out.append(bytes);
    }
    pos += c.length;
  }
  return out;
}
