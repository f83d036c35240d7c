#include "text/quote.h"
#include "text/unicode_classes.h"
#include "tomlreader/document_reader.h"

namespace {

int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool isScalarValue(char32_t code) {
  return code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
}

constexpr std::string_view kUnclosedMultiline =
    "Unexpected EOF inside a multi-line string: its closing delimiter is missing.";

}  // namespace

// A string in any of the four forms, at its opening quote.
bool DocumentReader::readQuoted(std::string& text) {
  const unsigned char quote = peek();
  const bool multiline = peek(1) == quote && peek(2) == quote;
  advance(multiline ? 3 : 1);
  if (quote == '"') return multiline ? readMultilineBasicString(text) : readBasicString(text);
  return multiline ? readMultilineLiteralString(text) : readLiteralString(text);
}

// Up to the next unescaped '"', on one line, escapes resolved.
bool DocumentReader::readBasicString(std::string& text) {
  const std::size_t textStart = pos_;
  std::string_view badEscape;
  for (;;) {
    const unsigned char c = peek();
    if (c == '"') break;
    if (c == '\n' || c == '\r') return fail("Strings cannot contain new lines.");
    if (c == '\\') {
      if (!readEscape(textStart, text, badEscape)) return false;
    } else {
      appendChar(text);
    }
  }
  advance();
  if (!badEscape.empty()) {
    return fail("Escaped character '\\u" + std::string(badEscape) + "' is not valid UTF-8.");
  }
  return true;
}

// Up to the next three '"', line breaks kept, escapes resolved; a backslash at
// the end of a line removes itself and the white space that follows.
bool DocumentReader::readMultilineBasicString(std::string& text) {
  const std::size_t textStart = pos_;
  if (peek() == '\n') advance();
  std::string_view badEscape;
  for (;;) {
    if (atEnd()) return fail(kUnclosedMultiline);
    const unsigned char c = peek();
    if (c == '"' && peek(1) == '"' && peek(2) == '"') break;
    if (c == '\\' && (peek(1) == '\n' || peek(1) == '\r')) {
      advance();
      for (Utf8Char next = peekChar(); next.valid && next.length && isWhiteSpaceChar(next.code);
           next = peekChar()) {
        advance(next.length);
      }
    } else if (c == '\\') {
      if (!readEscape(textStart, text, badEscape)) return false;
    } else {
      appendChar(text);
    }
  }
  advance(3);
  if (!badEscape.empty()) {
    return fail("Escaped character '\\u" + std::string(badEscape) + "' is not valid UTF-8.");
  }
  return true;
}

// Up to the next '\'', on one line, verbatim.
bool DocumentReader::readLiteralString(std::string& text) {
  const std::size_t start = pos_;
  for (unsigned char c = peek(); c != '\''; c = peek()) {
    if (c == '\n' || c == '\r') return fail("Strings cannot contain new lines.");
    advance();
  }
  text = textFrom(start);
  advance();
  return true;
}

// Up to the next three '\'', verbatim.
bool DocumentReader::readMultilineLiteralString(std::string& text) {
  if (peek() == '\n') advance();
  const std::size_t end = input_.find("'''", pos_);
  if (end == std::string::npos) {
    advance(input_.size() - pos_);
    return fail(kUnclosedMultiline);
  }
  text = std::string_view(input_).substr(pos_, end - pos_);
  advance(end - pos_ + 3);
  return true;
}

// A backslash and what follows it. An escape that names no Unicode scalar value
// is remembered in badEscape: the string is judged for it once complete.
bool DocumentReader::readEscape(std::size_t textStart, std::string& text,
                                std::string_view& badEscape) {
  advance();
  const Utf8Char c = peekChar();
  char resolved;
  switch (c.valid ? c.code : 0x100) {
    case 'b':
      resolved = '\b';
      break;
    case 't':
      resolved = '\t';
      break;
    case 'n':
      resolved = '\n';
      break;
    case 'f':
      resolved = '\f';
      break;
    case 'r':
      resolved = '\r';
      break;
    case '"':
      resolved = '"';
      break;
    case '\\':
      resolved = '\\';
      break;
    case 'u':
      advance();
      return readUnicodeEscape(textStart, 4, text, badEscape);
    case 'U':
      advance();
      return readUnicodeEscape(textStart, 8, text, badEscape);
    default:
      return fail("Invalid escape character " + valueChar(c) +
                  ". Only the following escape characters are allowed: \\b, \\t, \\n, \\f, "
                  "\\r, \\\", \\/, \\\\, \\uXXXX and \\UXXXXXXXX.");
  }
  text += resolved;
  advance();
  return true;
}

bool DocumentReader::readUnicodeEscape(std::size_t textStart, int digits, std::string& text,
                                       std::string_view& badEscape) {
  const std::size_t digitsStart = pos_;
  char32_t code = 0;
  for (int i = 0; i < digits; ++i) {
    const Utf8Char c = peekChar();
    const int value = c.valid ? hexValue(c.code) : -1;
    if (value < 0) {
      // The message shows the string as written up to this character.
      const std::string_view written =
          std::string_view(input_).substr(textStart, pos_ + c.length - textStart);
      return fail(std::string(digits == 4 ? "Expected four hexadecimal digits after '\\u'"
                                          : "Expected eight hexadecimal digits after '\\U'") +
                  ", but got '" + valuePlainText(written) + "' instead.");
    }
    code = code * 16 + static_cast<char32_t>(value);
    advance();
  }
  if (isScalarValue(code)) {
    appendUtf8(text, code);
  } else if (badEscape.empty()) {
    badEscape = textFrom(digitsStart);
  }
  return true;
}

// One character as it stands; a byte that is no valid UTF-8 becomes U+FFFD.
void DocumentReader::appendChar(std::string& text) {
  const Utf8Char c = peekChar();
  if (c.valid) {
    text.append(input_, pos_, c.length);
  } else {
    appendUtf8(text, 0xfffd);
  }
  advance(c.length);
}
