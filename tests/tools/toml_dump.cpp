// Prints, for each file named on the command line, one line of JSON: the tree
// the TOML reader makes of the file, or {"error": <the error line>}. Date-times
// print as {"datetime": [unix seconds, nanoseconds, UTC offset in seconds]}.
// The end-to-end tests compare it with what Python's tomllib decodes.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tomlreader/document_reader.h"

namespace {

void writeString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // The cast keeps bytes of multi-byte UTF-8, which are negative where char is signed, from
    // falling into the control-character branch.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Declared ahead because writeValue and writeTable call each other for nested tables.
void writeTable(std::string& out, const TomlTable& table);

void writeValue(std::string& out, const TomlValue& value) {
  if (auto* text = value.get<std::string>()) {
    writeString(out, *text);
  } else if (auto* integer = value.get<std::int64_t>()) {
    out += std::to_string(*integer);
  } else if (auto* number = value.get<double>()) {
    char printed[40];
    // Seventeen significant digits are enough to read the same double back.
    std::snprintf(printed, sizeof printed, "%.17g", *number);
    out += printed;
    // %g prints an integral double such as 3.0 as "3", so ".0" is added to keep it a float on the
    // comparing side rather than an integer.
    if (std::string_view(printed).find_first_of(".e") == std::string_view::npos) out += ".0";
  } else if (auto* flag = value.get<bool>()) {
    out += *flag ? "true" : "false";
  } else if (auto* when = value.get<TomlDateTime>()) {
    out += "{\"datetime\": [" + std::to_string(when->unixSeconds) + ", " +
           std::to_string(when->nanoseconds) + ", " + std::to_string(when->utcOffsetSeconds) + "]}";
  } else if (auto* array = value.get<TomlArray>()) {
    out += '[';
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i) out += ", ";
      writeValue(out, (*array)[i]);
    }
    out += ']';
  } else if (auto* tables = value.get<TomlTableArray>()) {
    out += '[';
    for (std::size_t i = 0; i < tables->size(); ++i) {
      if (i) out += ", ";
      writeTable(out, *(*tables)[i]);
    }
    out += ']';
  } else {
    // Any value that is none of the kinds above is printed as a table.
    writeTable(out, *value.table());
  }
}

void writeTable(std::string& out, const TomlTable& table) {
  out += '{';
  bool first = true;
  for (auto entry : table.entries()) {
    if (!first) out += ", ";
    first = false;
    writeString(out, entry->first);
    out += ": ";
    writeValue(out, entry->second);
  }
  out += '}';
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    // Binary mode reads the bytes unchanged, so the reader sees exactly what the file holds.
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const Result<TomlTable> document = parseTOMLDocument(text);
    std::string out;
    if (document) {
      writeTable(out, *document);
    } else {
      out = "{\"error\": ";
      writeString(out, document.error().message);
      out += '}';
    }
    out += '\n';
    // Each named file gives exactly one line, whether it parsed or not.
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  // Parse failures show up in the output, not in the exit status.
  return 0;
}
