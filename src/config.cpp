#include "config.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "os/file_io.h"
#include "print_line.h"
#include "text/utf8.h"
#include "tomlreader/document_reader.h"

config conf;

namespace {

// Three short strings and comments fit many times over; a larger file (or a
// device that never ends) is no credentials file and must not fill memory.
constexpr std::size_t kCredentialsLimit = 1 << 20;

struct Field {
  std::string_view key;
  std::string config::*member;
};

constexpr Field kFields[] = {
    {"zelt_access_key_id", &config::AccessKey},
    {"zelt_secret_access_key", &config::SecretKey},
    {"endpoint", &config::EndPoint},
};

bool isSecretKeyName(std::string_view key) {
  return keySelectsField(key, "zelt_secret_access_key");
}

// How the type-mismatch line names the kind of value a field was given.
std::string_view kindLabel(TomlKind kind) {
  switch (kind) {
    case TomlKind::kString:
      return "string";
    case TomlKind::kInteger:
      return "integer";
    case TomlKind::kFloating:
      return "float";
    case TomlKind::kBoolean:
      return "boolean";
    case TomlKind::kDateTime:
      return "date-time";
    case TomlKind::kArray:
      return "array";
    case TomlKind::kTable:
      return "table";
    case TomlKind::kTableArray:
      return "array of tables";
  }
  return "";
}

}  // namespace

bool keySelectsField(std::string_view key, std::string_view fieldKey) {
  std::size_t pos = 0;
  for (char wanted : fieldKey) {
    const Utf8Char c = decodeUtf8(key, pos);
    if (!c.valid || c.length == 0) return false;
    pos += c.length;
    // Simple case folding maps only two characters beyond ASCII onto ASCII:
    // U+017F LATIN SMALL LETTER LONG S and U+212A KELVIN SIGN.
    char32_t folded = c.code;
    if (folded >= 'A' && folded <= 'Z') folded += 'a' - 'A';
    if (folded == 0x17f) folded = 's';
    if (folded == 0x212a) folded = 'k';
    if (folded != static_cast<unsigned char>(wanted)) return false;
  }
  return pos == key.size();
}

std::string credentialsPath(const char* home) {
  return std::string(home ? home : "") + "/.zelt/credentials";
}

Result<std::string> readCredentialsFile(const std::string& path) {
  // Whatever ends the process later, a crash or an abort, its memory holds the
  // secret key from here on: no core file may be written of it.
  prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error{fileErrorText("open", path, errno)};
  const Error tooLarge{"read " + path + ": file larger than 1 MiB"};
  std::string content;
  struct stat status;
  if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) {
    if (static_cast<std::uint64_t>(status.st_size) > kCredentialsLimit) return tooLarge;
    content.reserve(static_cast<std::size_t>(status.st_size));
  }
  // A device, or a file that grows, is read no further than the limit.
  char buffer[16384];
  for (;;) {
    const ssize_t count = readFully(fd.get(), buffer, sizeof buffer);
    if (count < 0) return Error{fileErrorText("read", path, errno)};
    if (static_cast<std::size_t>(count) > kCredentialsLimit - content.size()) return tooLarge;
    content.append(buffer, static_cast<std::size_t>(count));
    if (static_cast<std::size_t>(count) < sizeof buffer) break;
  }
  return content;
}

Status decodeCredentials(std::string_view text, config& settings) {
  Result<TomlTable> document = parseTOMLDocument(text, {.isSecretKey = isSecretKeyName});
  if (!document) return document.error();
  for (auto entry : document->entries()) {
    const std::string& key = entry->first;
    for (const Field& field : kFields) {
      if (!keySelectsField(key, field.key)) continue;
      const auto* value = entry->second.get<std::string>();
      if (!value) {
        return Error{"Type mismatch for 'main.config." + std::string(field.key) +
                     "': Expected string but found '" +
                     std::string(kindLabel(entry->second.kind())) + "'."};
      }
      settings.*field.member = *value;
    }
  }
  return success();
}

void readTOML(std::string_view text) {
  const Status decoded = decodeCredentials(text, conf);
  if (!decoded) printLine(decoded.error().message);
}

void readConf() {
  const Result<std::string> content = readCredentialsFile(credentialsPath(std::getenv("HOME")));
  if (!content) {
    printLine(content.error().message);
    return;
  }
  readTOML(*content);
}
