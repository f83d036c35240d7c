/*
 * Makes temporary files in a folder: first an unnamed one with O_TMPFILE, and where the file
 * system reports it cannot, a file created exclusively under a random `.zelt-cli-` name that is
 * unlinked at once. It also picks TMPDIR or /tmp, probes a set TMPDIR before any request, and
 * builds error text that names the folder.
 */
#include "transfer/unnamed_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "transfer/held_signals.h"

// Any other errno is taken as a real failure that a named file would share.
bool unnamedFilesUnsupported(int errorNumber) {
  return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL;
}

SpoolFile openSpoolFile(const std::string& folderPath, mode_t mode) {
  const UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return {};
  return openSpoolFileIn(folder.get(), mode);
}

SpoolFile openSpoolFileIn(int folder, mode_t mode) {
  // "." opens the unnamed file in `folder` itself.
  const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) return {fd, true};
  if (!unnamedFilesUnsupported(errno)) return {};
  // The file system cannot make unnamed files: make a named one and remove its
  // name at once. Only SIGKILL (or a crash) between the two calls leaves it.
  std::string name;
  HeldSignals held;
  UniqueFd named = createTemporaryName(folder, mode, name);
  if (named.valid()) ::unlinkat(folder, name.c_str(), 0);
  return {named.release(), false};
}

std::string randomTemporaryName() {
  unsigned long long random = 0;
  // A short or failed read yields an empty name, which createTemporaryName treats as failure.
  if (::getrandom(&random, sizeof random, 0) != sizeof random) return {};
  // 16 hex digits plus the terminator.
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", random);
  return std::string(kTemporaryNamePrefix) + suffix;
}

UniqueFd createTemporaryName(int folder, mode_t mode, std::string& name) {
  // Only EEXIST, a name already taken, is retried; any other error ends at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = randomTemporaryName();
    if (name.empty()) return UniqueFd();
    UniqueFd fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.valid() || errno != EEXIST) {
      // Clearing the name on failure leaves the caller no name of a file that does not exist.
      if (!fd.valid()) name.clear();
      return fd;
    }
  }
  name.clear();
  return UniqueFd();
}

std::string temporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

Status checkTemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || *tmpdir == '\0') return success();
  // The probe file is closed at once; unnamed or unlinked, it leaves nothing behind.
  const UniqueFd probe(openSpoolFile(tmpdir, 0600).fd);
  if (!probe.valid()) return Error{temporaryFileErrorText("open", tmpdir, errno)};
  return success();
}

std::string temporaryFileErrorText(std::string_view step, std::string_view folder,
                                   int errorNumber) {
  return fileErrorText(step, std::string(folder) + " (temporary file)", errorNumber);
}
