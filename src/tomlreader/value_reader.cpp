/*
 * Reads one value at the reader's position. readValue sends '[' to readArray and everything else
 * to readScalar, which picks a string, number, date-time or boolean reader from the first
 * character. Numbers and date-times are scanned up to their last plausible character here and
 * converted by the scalar_text functions; finishNumber turns any fault they report into a message.
 * Errors are returned through fail(). Arrays use an explicit stack of open arrays, so the depth of
 * nesting costs heap space rather than call stack.
 */
#include "text/quote.h"
#include "text/unicode_classes.h"
#include "tomlreader/document_reader.h"

namespace {

bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool isDateTimeChar(unsigned char c) {
  return isDigit(c) || c == '-' || c == ':' || c == '.' || c == 'T' || c == 'Z';
}

bool isFloatChar(unsigned char c) {
  return isDigit(c) || c == '_' || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

}  // namespace

bool DocumentReader::readValue(TomlValue& value) {
  return peek() == '[' ? readArray(value) : readScalar(value);
}

// Arrays nest without recursion: `open` holds the arrays begun and not yet
// closed, the innermost last.
bool DocumentReader::readArray(TomlValue& value) {
  std::vector<TomlArray> open;
  advance();
  open.emplace_back();
  bool afterElement = false;  // else an element or the closing ']' comes next
  for (;;) {
    skipArraySpace();
    const unsigned char c = peek();
    if (c == ']') {
      advance();
      TomlValue closed;
      // The finished array is checked for a single kind before it is handed to its parent, so each
      // level is checked once.
      if (!closeArray(std::move(open.back()), closed)) return false;
      open.pop_back();
      if (open.empty()) {
        value = std::move(closed);
        return true;
      }
      open.back().push_back(std::move(closed));
      afterElement = true;
    } else if (afterElement) {
      if (c != ',') {
        return fail("Expected an array value terminator ',' or an array terminator ']', but got " +
                    valueChar(peekChar()) + " instead.");
      }
      advance();
      // A ',' just before ']' is accepted: with afterElement false, the next ']' still closes the
      // array.
      afterElement = false;
    } else if (c == ',') {
      // A ',' where an element belongs, such as at the start of the array or after another ',', is
      // rejected.
      return fail("Unexpected array value terminator ','.");
    } else if (c == '[') {
      advance();
      open.emplace_back();
    } else {
      TomlValue element;
      if (!readScalar(element)) return false;
      open.back().push_back(std::move(element));
      afterElement = true;
    }
  }
}

// The elements of an array all have one kind.
bool DocumentReader::closeArray(TomlArray items, TomlValue& value) {
  for (const TomlValue& item : items) {
    // An empty array passes. Each element is compared with the first, so [1, 2.0] reports
    // 'Integer' and 'Float'.
    if (item.kind() != items.front().kind()) {
      return fail("Array contains values of type '" +
                  std::string(tomlKindName(items.front().kind())) + "' and '" +
                  std::string(tomlKindName(item.kind())) + "', but arrays must be homogeneous.");
    }
  }
  value = TomlValue(std::move(items));
  return true;
}

// Whitespace, line breaks and comments between the parts of an array.
void DocumentReader::skipArraySpace() {
  for (;;) {
    const unsigned char c = peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      advance();
    } else if (c == '#') {
      skipComment();
    } else {
      return;
    }
  }
}

// Any value but an array; its first character decides its form.
bool DocumentReader::readScalar(TomlValue& value) {
  const Utf8Char first = peekChar();
  // The switch uses the decoded code point, so a byte that starts no valid sequence matches no
  // case and reaches the final message.
  switch (first.code) {
    case '"':
    case '\'': {
      std::string text;
      if (!readQuoted(text)) return false;
      value = TomlValue(std::move(text));
      return true;
    }
    case '+':
    case '-':
      return readSignedNumber(value);
    case '.':
      return fail("Floats must start with a digit, not '.'.");
  }
  // Only an unsigned digit start can lead to a date-time; a signed number always goes through
  // readNumber.
  if (isDigit(peek())) return readNumberOrDateTime(value);
  // A word that starts with a letter is read as a boolean, so it must be exactly true or false.
  if (first.valid && isLetterChar(first.code)) return readBoolean(value);
  return fail("Expected value but found " + valueChar(first) + " instead.");
}

bool DocumentReader::readSignedNumber(TomlValue& value) {
  // start stays on the sign, so the sign is part of the text that is converted.
  const std::size_t start = pos_;
  advance();
  if (isDigit(peek())) return readNumber(start, value);
  if (peek() == '.') return fail("Floats must start with a digit, not '.'.");
  return fail("Expected a digit but got " + valueChar(peekChar()) + ".");
}

// Digits directly followed by '-' begin a date-time; anything else a number.
bool DocumentReader::readNumberOrDateTime(TomlValue& value) {
  const std::size_t start = pos_;
  while (isDigit(peek())) advance();
  // Example: "1979-05-27" meets '-' after its four digits and is read as a date-time; "1_000"
  // stops at '_' and is read as a number.
  if (peek() != '-') return readNumber(start, value);
  while (isDateTimeChar(peek())) advance();
  const std::string_view text = textFrom(start);
  TomlDateTime dateTime;
  if (!readDateTimeText(text, dateTime)) {
    return fail("Invalid TOML Datetime: " + valueText(text) + ".");
  }
  value = TomlValue(dateTime);
  return true;
}

// An integer, which becomes a float at its first '.', 'e' or 'E'.
bool DocumentReader::readNumber(std::size_t start, TomlValue& value) {
  while (isDigit(peek()) || peek() == '_') advance();
  const unsigned char c = peek();
  // Without '.', 'e' or 'E' after the digits and '_', the text is an integer; for example "1_000"
  // gives 1000.
  if (c != '.' && c != 'e' && c != 'E') {
    std::int64_t integer = 0;
    const std::string_view text = textFrom(start);
    if (!finishNumber(text, readIntegerText(text, integer))) return false;
    value = TomlValue(integer);
    return true;
  }
  while (isFloatChar(peek())) advance();
  // The float scan takes signs, '.' and exponent letters in any order, and readFloatText judges
  // the shape, so "1e+5" and "1.2.3" both reach it.
  double number = 0;
  const std::string_view text = textFrom(start);
  if (!finishNumber(text, readFloatText(text, number))) return false;
  value = TomlValue(number);
  return true;
}

bool DocumentReader::finishNumber(std::string_view text, ScalarFault fault) {
  // Each fault from the scalar_text readers maps to one message; no fault means success.
  switch (fault) {
    case ScalarFault::none:
      return true;
    case ScalarFault::integerUnderscore:
      return fail("Invalid integer " + valueText(text) +
                  ": underscores must be surrounded by digits");
    case ScalarFault::integerRange:
      return fail("Integer '" + valuePlainText(text) +
                  "' is out of the range of 64-bit signed integers.");
    case ScalarFault::floatUnderscore:
      return fail("Invalid float " + valueText(text) +
                  ": underscores must be surrounded by digits");
    case ScalarFault::floatPeriod:
      return fail("Invalid float " + valueText(text) +
                  ": '.' must be followed by one or more digits");
    case ScalarFault::floatSyntax:
      return fail("Invalid float value: " + valueText(text));
    case ScalarFault::floatRange:
      return fail("Float '" + valuePlainText(text) +
                  "' is out of the range of 64-bit IEEE-754 floating-point numbers.");
  }
  return true;
}

// A word up to the next whitespace, line break or end, which must be exactly
// "true" or "false".
bool DocumentReader::readBoolean(TomlValue& value) {
  const std::size_t start = pos_;
  for (unsigned char c = peek(); c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\0';
       c = peek()) {
    advance();
  }
  const std::string_view word = textFrom(start);
  // The comparison is exact, so "True" or "truex" is rejected and the word is quoted in the
  // message.
  if (word != "true" && word != "false") {
    return fail("Expected value but found " + valueText(word) + " instead.");
  }
  value = TomlValue(word == "true");
  return true;
}
