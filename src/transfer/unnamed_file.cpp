#include "transfer/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/file_io.h"
#include "transfer/held_signals.h"

bool unnamedFilesUnsupported(int errorNumber) {
  return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL;
}

SpoolFile openSpoolFile(const std::string& dir, mode_t mode) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) return {fd, true};
  if (!unnamedFilesUnsupported(errno)) return {};
  // The file system cannot make unnamed files: make a named one and remove its
  // name at once. Only SIGKILL (or a crash) between the two calls leaves it.
  std::string name = dir + std::string(kTemporaryNamePrefix) + "XXXXXX";
  HeldSignals held;
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return {named, false};
}

std::string temporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

std::string temporaryFileErrorText(std::string_view step, std::string_view dir, int errorNumber) {
  return fileErrorText(step, std::string(dir) + " (temporary file)", errorNumber);
}
