/*
 * Renders characters and texts in quotes for messages: quoteText decodes the text one UTF-8
 * character at a time and hands each to appendQuoted, which keeps printable characters and writes
 * the rest as escapes.
 */
#include "text/quote.h"

#include "text/unicode_classes.h"

namespace {

// Writes the low `digits` hex digits, most significant first: 0xfeff with 4 digits gives "feff".
void appendHex(std::string& out, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

void appendQuoted(std::string& out, const Utf8Char& c, char quote) {
  // An invalid byte's code is the byte itself, so two hex digits always suffice.
  if (!c.valid) {
    out += "\\x";
    appendHex(out, c.code, 2);
    return;
  }
  const char32_t code = c.code;
  // Only the surrounding quote is escaped, so quoteChar leaves '"' bare and quoteText leaves '\''
  // bare.
  if (code == static_cast<char32_t>(quote) || code == '\\') {
    out += '\\';
    out += static_cast<char>(code);
    return;
  }
  if (isPrintableChar(code)) {
    appendUtf8(out, code);
    return;
  }
  switch (code) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (code < 0x20) {
    out += "\\x";
    appendHex(out, code, 2);
  } else if (code <= 0xffff) {
    out += "\\u";
    appendHex(out, code, 4);
  } else {
    out += "\\U";
    appendHex(out, code, 8);
  }
}

}  // namespace

std::string quoteChar(const Utf8Char& c) {
  std::string out = "'";
  appendQuoted(out, c, '\'');
  out += '\'';
  return out;
}

std::string quoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8(text, pos);
    appendQuoted(out, c, '"');
    pos += c.length;
  }
  out += '"';
  return out;
}
