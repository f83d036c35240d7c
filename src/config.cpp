#include "config.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "http/time_limits.h"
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

Result<std::string> readCredentialsFile(const std::string& path,
                                        std::chrono::milliseconds writerWait) {
  // Whatever ends the process later, a crash or an abort, its memory holds the
  // secret key from here on: no core file may be written of it.
  prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
  // Opening never waits: a FIFO opens at once, and its writer is waited for below.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return Error{fileErrorText("open", path, errno)};
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return Error{fileErrorText("read", path, errno)};
  if (S_ISDIR(status.st_mode)) return Error{fileErrorText("read", path, EISDIR)};
  // A password manager may feed the file through a FIFO; a device is no file
  // of settings, and reading one could wait for ever or act on hardware.
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    return Error{"read " + path + ": not a regular file"};
  }
  const Error tooLarge{"read " + path + ": file larger than 1 MiB"};
  std::string content;
  if (S_ISREG(status.st_mode)) {
    if (static_cast<std::uint64_t>(status.st_size) > kCredentialsLimit) return tooLarge;
    content.reserve(static_cast<std::size_t>(status.st_size));
  }
  // A regular file is always ready; a FIFO's writer has until the deadline to
  // arrive and finish. A file that grows is read no further than the limit.
  const auto deadline = std::chrono::steady_clock::now() + writerWait;
  char buffer[16384];
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = fd.get(), .events = POLLIN, .revents = 0};
    const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled == 0) {
      return Error{"read " + path + ": timed out waiting for its writer"};
    }
    const ssize_t count = polled < 0 ? -1 : ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error{fileErrorText("read", path, errno)};
    }
    // The end of a regular file, or every writer of a FIFO gone.
    if (count == 0) return content;
    if (static_cast<std::size_t>(count) > kCredentialsLimit - content.size()) return tooLarge;
    content.append(buffer, static_cast<std::size_t>(count));
  }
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
  const Result<std::string> content =
      readCredentialsFile(credentialsPath(std::getenv("HOME")), processTimeLimits().connect);
  if (!content) {
    printLine(content.error().message);
    return;
  }
  readTOML(*content);
}
