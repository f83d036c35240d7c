#include "tomlreader/document_reader.h"

#include <algorithm>

#include "text/quote.h"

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

}  // namespace

Result<TomlTable> parseTOMLDocument(std::string_view text, const TomlReadOptions& options) {
  return DocumentReader(text, options).read();
}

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
