// Feeds arbitrary bytes to the TOML reader and to the credentials decoding: any
// input must give a tree or one error line in the reader's frame, never a
// crash, a hang or undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config.h"
#include "tomlreader/document_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<TomlTable> document = parseTOMLDocument(text);
  if (!document && !document.error().message.starts_with("Near line ")) std::abort();

  config settings;
  const Status decoded = decodeCredentials(text, settings);
  // The credentials decoding fails with the reader's line (the secret's value
  // masked), or else only on a value of the wrong kind.
  if (!document && (decoded.ok() || !decoded.error().message.starts_with("Near line "))) {
    std::abort();
  }
  if (document && !decoded && !decoded.error().message.starts_with("Type mismatch for ")) {
    std::abort();
  }
  return 0;
}
