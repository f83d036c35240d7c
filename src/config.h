// The credentials settings of the run, loaded once at start from
// $HOME/.zelt/credentials and only read afterwards.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "result.h"

// The type and its fields keep the names by which the credentials handling is
// known outside this program.
struct config {           // NOLINT(readability-identifier-naming)
  std::string AccessKey;  // NOLINT(readability-identifier-naming)
  std::string SecretKey;  // NOLINT(readability-identifier-naming)
  std::string EndPoint;   // NOLINT(readability-identifier-naming)
};

// The process-wide settings: empty at start, written once by readTOML.
extern config conf;

// Reads the credentials file whole and decodes it into conf; a failure prints
// one line on standard output and the run goes on.
void readConf();

// Decodes a whole credentials document into conf, or prints why it cannot.
void readTOML(std::string_view text);

// The steps behind readConf and readTOML, which print nothing.

// HOME followed by "/.zelt/credentials"; an unset HOME counts as empty.
std::string credentialsPath(const char* home);

// The file's whole content, or "open <path>: <reason>" / "read <path>: <reason>";
// more than 1 MiB gives "read <path>: file larger than 1 MiB". Never blocks for
// longer than writerWait: a FIFO (a password manager may feed one) is read once
// its writer has written and closed it within that time, a device or a socket
// is refused. Marks the process as one of which no core file is written, since
// its memory is to hold the secret.
Result<std::string> readCredentialsFile(const std::string& path,
                                        std::chrono::milliseconds writerWait);

// Applies the document's root keys to `settings` in the order the document
// defines them. On a syntax error `settings` is untouched; on a key that holds
// no string, the keys applied before it stay applied.
Status decodeCredentials(std::string_view text, config& settings);

// Whether a document key selects the field whose key is `fieldKey` (lower-case
// ASCII): equal under Unicode simple case folding.
bool keySelectsField(std::string_view key, std::string_view fieldKey);
