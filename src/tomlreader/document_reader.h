// The reader behind parseTOMLDocument: one pass over the bytes, one function per
// grammar rule, each starting at the current position and leaving it after what
// it read. Whatever a message names (the line, the table path, the key) is part
// of the reading state, kept up to date as the items are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"
#include "tomlreader/parse_toml_document.h"
#include "tomlreader/scalar_text.h"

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
