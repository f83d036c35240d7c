// Reads the TOML dialect of the credentials file: strings in four forms,
// integers, floats, booleans, date-times, arrays, tables and arrays of tables;
// no inline tables and no dotted keys.
#pragma once

#include <string_view>

#include "result.h"
#include "tomlreader/toml_value.h"

struct TomlReadOptions {
  // Names the keys whose values are secret. A message about such a value shows
  // "***" where it would quote a piece of the value.
  bool (*isSecretKey)(std::string_view key) = nullptr;
};

// The root table of the document, or the one line that says why the document is
// rejected: "Near line %d (last key parsed '%s'): %s".
Result<TomlTable> parseTOMLDocument(std::string_view text, const TomlReadOptions& options = {});
