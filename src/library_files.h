// Files that the libraries open at start because the environment names them:
// OpenSSL its configuration (OPENSSL_CONF), libcurl its TLS key log
// (SSLKEYLOGFILE). Both open them blocking, so a FIFO there would hold every run
// before any request or time limit.
#pragma once

#include <string_view>

// What a path names, as far as opening it is concerned.
enum class NamedFile { kMissing, kRegular, kOther };

// What becomes of the variable before the libraries read it. A configuration
// that is no regular file, or is missing, is one OpenSSL does not load: the empty
// OPENSSL_CONF says so (unset, the system's default would load). A key log that
// is no regular file is dropped, so no TLS secret is logged; a missing one is
// created by libcurl.
enum class Handing { kKeep, kEmpty, kRemove };
Handing libraryFileHanding(std::string_view variable, NamedFile file);

// Rewrites or removes OPENSSL_CONF and SSLKEYLOGFILE as libraryFileHanding says.
// Runs before either library starts.
void settleLibraryFiles();
