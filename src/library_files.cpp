/*
 * Before either library starts, checks with stat what OPENSSL_CONF and SSLKEYLOGFILE name, and
 * empties, removes or keeps each variable so no library opens a file that is not regular.
 * libraryFileHanding makes the decision from a NamedFile alone, separate from stat and the
 * environment.
 */
#include "library_files.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// Judged by the file's kind alone, which stat reads without opening it.
NamedFile namedFile(const char* path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts as regular, and any failure of
  // stat counts as missing.
  if (::stat(path, &info) != 0) return NamedFile::kMissing;
  return S_ISREG(info.st_mode) ? NamedFile::kRegular : NamedFile::kOther;
}

}  // namespace

Handing libraryFileHanding(std::string_view variable, NamedFile file) {
  if (file == NamedFile::kRegular) return Handing::kKeep;
  // A missing or non-regular configuration gets an empty OPENSSL_CONF rather than being removed.
  if (variable == "OPENSSL_CONF") return Handing::kEmpty;
  // A missing key log is kept for libcurl to create, and only a non-regular one is removed.
  if (variable == "SSLKEYLOGFILE" && file == NamedFile::kOther) return Handing::kRemove;
  return Handing::kKeep;
}

void settleLibraryFiles() {
  for (const char* variable : {"OPENSSL_CONF", "SSLKEYLOGFILE"}) {
    const char* path = std::getenv(variable);
    if (path == nullptr) continue;  // unset: the library's default
    switch (libraryFileHanding(variable, namedFile(path))) {
      case Handing::kKeep:
        break;
      case Handing::kEmpty:
        // The final 1 makes setenv overwrite the existing value.
        setenv(variable, "", 1);
        break;
      case Handing::kRemove:
        unsetenv(variable);
        break;
    }
  }
}
