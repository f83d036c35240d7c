#include "tomlreader/document_reader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/quote.h"
#include "text/string_tools.h"
#include "text/unicode_classes.h"
#include "text/utf8.h"
#include "tomlreader/scalar_text.h"

namespace {

bool isBareKeyChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool isLineBreak(unsigned char c) {
  return c == '\n' || c == '\r';
}

// Keys joined with '.', unchanged and without quotes.
std::string joinKeys(const std::vector<std::string>& keys, std::size_t count,
                     const std::string* last = nullptr) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) joined += '.';
    joined += keys[i];
  }
  if (last) {
    if (count) joined += '.';
    joined += *last;
  }
  return joined;
}

bool isDateTimeChar(unsigned char c) {
  return isAsciiDigit(c) || c == '-' || c == ':' || c == '.' || c == 'T' || c == 'Z';
}

bool isFloatChar(unsigned char c) {
  return isAsciiDigit(c) || c == '_' || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

bool isScalarValue(char32_t code) {
  return code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
}

constexpr std::string_view kUnclosedMultiline =
    "Unexpected EOF inside a multi-line string: its closing delimiter is missing.";

// The reader behind parseTOMLDocument: one pass over the bytes, one function per
// grammar rule, each starting at the current position and leaving it after what
// it read. Whatever a message names (the line, the table path, the key) is part
// of the reading state, kept up to date as the items are read.
class DocumentReader {
 public:
  DocumentReader(std::string_view text, const TomlReadOptions& options);
  Result<TomlTable> read();

 private:
  // Each reading step returns false after recording the document's error.

  // Lines, comments, pairs and headers.
  bool readItems();
  bool readItemEnd();
  void skipComment();
  bool readPair();
  bool readKeyName(std::string& key);
  bool storePair(TomlValue value);
  bool readHeader();
  bool readHeaderName(std::vector<std::string>& parts);
  bool enterTable(std::vector<std::string> parts, bool arrayOfTables);

  // Values.
  bool readValue(TomlValue& value);
  bool readArray(TomlValue& value);
  bool closeArray(TomlArray items, TomlValue& value);
  void skipArraySpace();
  bool readScalar(TomlValue& value);
  bool readSignedNumber(TomlValue& value);
  bool readNumberOrDateTime(TomlValue& value);
  bool readNumber(std::size_t start, TomlValue& value);
  bool finishNumber(std::string_view text, ScalarFault fault);
  bool readBoolean(TomlValue& value);

  // Strings.
  bool readQuoted(std::string& text);
  bool readBasicString(std::string& text);
  bool readMultilineBasicString(std::string& text);
  bool readLiteralString(std::string& text);
  bool readMultilineLiteralString(std::string& text);
  bool readEscape(std::size_t textStart, std::string& text, std::string_view& badEscape);
  bool readUnicodeEscape(std::size_t textStart, int digits, std::string& text,
                         std::string_view& badEscape);
  void appendChar(std::string& text);

  // Failures.
  bool fail(std::string_view detail);
  // A piece of the value being read, quoted as a message shows it, or a mask
  // when the value is secret.
  std::string valueChar(const Utf8Char& c) const;
  std::string valueText(std::string_view text) const;
  std::string valuePlainText(std::string_view text) const;

  // Characters.
  unsigned char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < input_.size() ? static_cast<unsigned char>(input_[pos_ + ahead]) : 0;
  }
  Utf8Char peekChar() const { return decodeUtf8(input_, pos_); }
  bool atEnd() const { return pos_ >= input_.size(); }
  // Every move forward passes here, so the line count is always that of pos_.
  void advance(std::size_t count = 1);
  void skipWhitespace();
  std::string_view textFrom(std::size_t start) const {
    return std::string_view(input_).substr(start, pos_ - start);
  }

  const TomlReadOptions& options_;
  std::string input_;  // the document followed by one line feed
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;

  // What messages name.
  std::uint64_t reportLine_ = 0;
  std::vector<std::string> tablePath_;
  std::optional<std::string> currentKey_;  // from a pair's key name until its value is stored
  bool valueIsSecret_ = false;  // the current pair's key names a secret (to its line's end)

  TomlTable root_;
  TomlTable* table_ = &root_;  // where pairs go
  std::string error_;
};

DocumentReader::DocumentReader(std::string_view text, const TomlReadOptions& options)
    : options_(options) {
  input_.reserve(text.size() + 1);
  input_.append(text);
  input_ += '\n';
}

Result<TomlTable> DocumentReader::read() {
  if (!readItems()) return Error{std::move(error_)};
  return std::move(root_);
}

void DocumentReader::advance(std::size_t count) {
  const std::size_t end = std::min(pos_ + count, input_.size());
  for (; pos_ < end; ++pos_) line_ += input_[pos_] == '\n';
}

void DocumentReader::skipWhitespace() {
  while (peek() == ' ' || peek() == '\t') advance();
}

// Blank lines, comments, then one pair or header per line, until the end.
bool DocumentReader::readItems() {
  for (;;) {
    valueIsSecret_ = false;
    while (peek() == ' ' || peek() == '\t' || isLineBreak(peek())) advance();
    if (atEnd()) return true;
    switch (peek()) {
      case '#':
        reportLine_ = line_;
        skipComment();
        break;
      case '\0':
        return fail("Unexpected EOF.");
      case '[':
        if (!readHeader() || !readItemEnd()) return false;
        break;
      default:
        if (!readPair() || !readItemEnd()) return false;
    }
  }
}

// After a pair or a header: optional whitespace, then a comment, a line break
// or the end (a U+0000 ends the line like a line break).
bool DocumentReader::readItemEnd() {
  skipWhitespace();
  const unsigned char c = peek();
  if (c == '#') {
    reportLine_ = line_;
    skipComment();
    return true;
  }
  if (isLineBreak(c) || c == '\0') {
    advance();
    return true;
  }
  return fail("Expected a top-level item to end with a new line, comment or EOF, but got " +
              valueChar(peekChar()) + " instead.");
}

// From '#' up to, not including, the next line break or U+0000.
void DocumentReader::skipComment() {
  advance();
  while (!isLineBreak(peek()) && peek() != '\0') advance();
}

bool DocumentReader::readPair() {
  std::string key;
  if (!readKeyName(key)) return false;
  reportLine_ = line_;
  valueIsSecret_ = options_.isSecretKey && options_.isSecretKey(key);
  currentKey_ = std::move(key);
  skipWhitespace();
  if (peek() != '=') {
    // Without its '=', the pair's value may start right here.
    return fail("Expected key separator '=', but got " + valueChar(peekChar()) + " instead.");
  }
  advance();
  skipWhitespace();
  TomlValue value;
  if (!readValue(value) || !storePair(std::move(value))) return false;
  // The secret stays masked to the end of its line: what follows a value there
  // may be the rest of a value that was meant to be longer.
  currentKey_.reset();
  return true;
}

bool DocumentReader::readKeyName(std::string& key) {
  const unsigned char first = peek();
  if (first == '=') return fail("Unexpected key separator '='.");
  if (first == '"' || first == '\'') return readQuoted(key);
  const std::size_t start = pos_;
  while (isBareKeyChar(peek())) advance();
  const unsigned char end = peek();
  if (end != ' ' && end != '\t' && end != '=') {
    return fail("Bare keys cannot contain " + quoteChar(peekChar()) + ".");
  }
  key = textFrom(start);
  return true;
}

bool DocumentReader::storePair(TomlValue value) {
  if (TomlValue* existing = table_->find(*currentKey_)) {
    // A table that only a longer header made may be defined once more; it
    // stays, and the pair's value is dropped.
    if (TomlTable* table = existing->table(); table && table->implicit) {
      table->implicit = false;
      return true;
    }
    return fail("Key '" + joinKeys(tablePath_, tablePath_.size(), &*currentKey_) +
                "' has already been defined.");
  }
  table_->insert(*currentKey_, std::move(value));
  return true;
}

bool DocumentReader::readHeader() {
  advance();
  const bool arrayOfTables = peek() == '[';
  if (arrayOfTables) advance();
  std::vector<std::string> parts;
  if (!readHeaderName(parts)) return false;
  if (arrayOfTables) {
    if (peek() != ']') {
      return fail("Expected end of table array name delimiter ']', but got " +
                  quoteChar(peekChar()) + " instead.");
    }
    advance();
  }
  return enterTable(std::move(parts), arrayOfTables);
}

// Name parts separated by '.', up to and including the closing ']'.
bool DocumentReader::readHeaderName(std::vector<std::string>& parts) {
  for (;;) {
    skipWhitespace();
    const unsigned char first = peek();
    if (first == ']' || first == '\0') {
      return fail("Unexpected end of table name. (Table names cannot be empty.)");
    }
    if (first == '.') return fail("Unexpected table separator. (Table names cannot be empty.)");
    std::string part;
    if (first == '"' || first == '\'') {
      if (!readQuoted(part)) return false;
    } else {
      // A character that can begin no part leaves the part empty; what follows
      // the part then reports it.
      const std::size_t start = pos_;
      while (isBareKeyChar(peek())) advance();
      part = textFrom(start);
    }
    if (parts.empty()) reportLine_ = line_;
    parts.push_back(std::move(part));
    skipWhitespace();
    const unsigned char separator = peek();
    if (separator != '.' && separator != ']') {
      return fail("Expected '.' or ']' to end table name, but got " + quoteChar(peekChar()) +
                  " instead.");
    }
    advance();
    if (separator == ']') return true;
  }
}

bool DocumentReader::enterTable(std::vector<std::string> parts, bool arrayOfTables) {
  // Every part but the last names a table to pass through; a missing one is
  // made, marked as existing only for this path.
  TomlTable* table = &root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    TomlValue* existing = table->find(parts[i]);
    if (!existing) {
      existing = &table->insert(parts[i], TomlValue(std::make_unique<TomlTable>()));
      existing->table()->implicit = true;
    }
    if (TomlTable* inner = existing->table()) {
      table = inner;
    } else if (auto* tables = existing->get<TomlTableArray>()) {
      table = tables->back().get();
    } else {
      return fail("Key '" + joinKeys(parts, i + 1) + "' was already created as a hash.");
    }
  }

  // From here on messages name the header's path without its last part.
  tablePath_.assign(parts.begin(), parts.end() - 1);
  const std::string& last = parts.back();
  TomlValue* existing = table->find(last);
  if (arrayOfTables) {
    if (!existing) existing = &table->insert(last, TomlValue(TomlTableArray{}));
    auto* tables = existing->get<TomlTableArray>();
    if (!tables) {
      return fail("Key '" + joinKeys(parts, parts.size()) +
                  "' was already created and cannot be used as an array.");
    }
    tables->push_back(std::make_unique<TomlTable>());
    table = tables->back().get();
  } else if (!existing) {
    table = table->insert(last, TomlValue(std::make_unique<TomlTable>())).table();
  } else if (TomlTable* made = existing->table(); made && made->implicit) {
    made->implicit = false;
    table = made;
  } else {
    return fail("Key '" + joinKeys(parts, parts.size()) + "' has already been defined.");
  }
  tablePath_ = std::move(parts);
  table_ = table;
  return true;
}

bool DocumentReader::fail(std::string_view detail) {
  const std::string where =
      joinKeys(tablePath_, tablePath_.size(), currentKey_ ? &*currentKey_ : nullptr);
  error_ = "Near line " + std::to_string(reportLine_) + " (last key parsed '" + where + "'): ";
  error_ += detail;
  return false;
}

std::string DocumentReader::valueChar(const Utf8Char& c) const {
  return valueIsSecret_ ? "'***'" : quoteChar(c);
}

std::string DocumentReader::valueText(std::string_view text) const {
  return valueIsSecret_ ? "\"***\"" : quoteText(text);
}

std::string DocumentReader::valuePlainText(std::string_view text) const {
  return valueIsSecret_ ? "***" : std::string(text);
}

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
      afterElement = false;
    } else if (c == ',') {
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
  if (isAsciiDigit(peek())) return readNumberOrDateTime(value);
  if (first.valid && isLetterChar(first.code)) return readBoolean(value);
  return fail("Expected value but found " + valueChar(first) + " instead.");
}

bool DocumentReader::readSignedNumber(TomlValue& value) {
  const std::size_t start = pos_;
  advance();
  if (isAsciiDigit(peek())) return readNumber(start, value);
  if (peek() == '.') return fail("Floats must start with a digit, not '.'.");
  return fail("Expected a digit but got " + valueChar(peekChar()) + ".");
}

// Digits directly followed by '-' begin a date-time; anything else a number.
bool DocumentReader::readNumberOrDateTime(TomlValue& value) {
  const std::size_t start = pos_;
  while (isAsciiDigit(peek())) advance();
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
  while (isAsciiDigit(peek()) || peek() == '_') advance();
  const unsigned char c = peek();
  if (c != '.' && c != 'e' && c != 'E') {
    std::int64_t integer = 0;
    const std::string_view text = textFrom(start);
    if (!finishNumber(text, readIntegerText(text, integer))) return false;
    value = TomlValue(integer);
    return true;
  }
  while (isFloatChar(peek())) advance();
  double number = 0;
  const std::string_view text = textFrom(start);
  if (!finishNumber(text, readFloatText(text, number))) return false;
  value = TomlValue(number);
  return true;
}

bool DocumentReader::finishNumber(std::string_view text, ScalarFault fault) {
  switch (fault) {
    case ScalarFault::kNone:
      return true;
    case ScalarFault::kIntegerUnderscore:
      return fail("Invalid integer " + valueText(text) +
                  ": underscores must be surrounded by digits");
    case ScalarFault::kIntegerRange:
      return fail("Integer '" + valuePlainText(text) +
                  "' is out of the range of 64-bit signed integers.");
    case ScalarFault::kFloatUnderscore:
      return fail("Invalid float " + valueText(text) +
                  ": underscores must be surrounded by digits");
    case ScalarFault::kFloatPeriod:
      return fail("Invalid float " + valueText(text) +
                  ": '.' must be followed by one or more digits");
    case ScalarFault::kFloatSyntax:
      return fail("Invalid float value: " + valueText(text));
    case ScalarFault::kFloatRange:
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
  if (word != "true" && word != "false") {
    return fail("Expected value but found " + valueText(word) + " instead.");
  }
  value = TomlValue(word == "true");
  return true;
}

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
    const int value = c.valid ? hexDigitValue(c.code) : -1;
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

}  // namespace

Result<TomlTable> parseTOMLDocument(std::string_view text, const TomlReadOptions& options) {
  return DocumentReader(text, options).read();
}
