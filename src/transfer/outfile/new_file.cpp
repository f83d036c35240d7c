// The writers that make a new file beside the outfile: one that replaces the
// old file, and one that is the outfile's first.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "transfer/held_signals.h"
#include "transfer/outfile/writers.h"
#include "transfer/unnamed_file.h"

namespace {

Error failure(std::string_view step, std::string_view path, int errorNumber) {
  return Error{fileErrorText(step, path, errorNumber)};
}

// Whether `error`, from a rename in the folder, says that this place takes no
// new name for the file rather than that the write failed: a mount point
// (EBUSY), an append-only or immutable name (EPERM), another file system.
bool placeRefusesRename(int error) {
  return error == EBUSY || error == EPERM || error == EXDEV;
}

// Removes a temporary name again unless it has become the outfile's.
class TemporaryName {
 public:
  explicit TemporaryName(int folder) : folder_(folder) {}
  ~TemporaryName() {
    if (!name.empty()) ::unlinkat(folder_, name.c_str(), 0);
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  std::string name;

 private:
  int folder_;
};

// The whole body in an unnamed file in the folder: the spool's own where it
// spilled there, else a copy into `own`, made with `mode`; -1 where the file
// system has none.
Result<int> unnamedBodyInFolder(const FinalFolder& folder, BodySpool& body, UniqueFd& own,
                                mode_t mode, std::string_view path) {
  Result<int> spooled = body.unnamedFileBeside();
  if (!spooled || *spooled >= 0) return spooled;
  own.reset(::openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!own.valid()) {
    if (unnamedFilesUnsupported(errno)) return -1;
    return failure("open", path, errno);
  }
  if (Status copied = body.copyTo(own.get(), path); !copied) return copied.error();
  return own.get();
}

// The old file's metadata onto the new file `fd`; false where some of it could
// not be set.
Result<bool> carry(const ReplacedMetadata& metadata, int fd, const BodySpool& body,
                   std::string_view path) {
  Result<bool> carried = metadata.carryOnto(fd, static_cast<off_t>(body.size()));
  if (!carried) return Error{"write " + std::string(path) + ": " + carried.error().message};
  return *carried;
}

}  // namespace

Result<bool> replaceFile(const FinalFolder& folder, const ReplacedMetadata& metadata,
                         BodySpool& body, std::string_view path) {
  // Declared in this order so that a temporary name is removed before the
  // signals are let through.
  std::optional<HeldSignals> held;
  TemporaryName temporary(folder.fd());
  UniqueFd own;
  // Private to this process until it has the old file's rights.
  Result<int> unnamed = unnamedBodyInFolder(folder, body, own, 0600, path);
  if (!unnamed) return unnamed.error();
  int fd = *unnamed;
  if (fd >= 0) {
    // No name may show the new file before it has the old one's rights: it
    // takes them while it has none.
    Result<bool> carried = carry(metadata, fd, body, path);
    if (!carried || !*carried) return carried;
    held.emplace();
    temporary.name = randomTemporaryName();
    if (temporary.name.empty()) return failure("write", path, errno);
    if (const int error = folder.nameUnnamedFile(fd, temporary.name); error != 0) {
      temporary.name.clear();
      if (error != ENOENT) return failure("write", path, error);
      fd = -1;  // an unnamed file that cannot be named here
    }
  }
  if (fd < 0) {
    // No unnamed file, or none that can be named: the new file has a name from
    // its creation on, private to this process until it has the old file's
    // rights, with the signals held until it is renamed or removed.
    held.emplace();
    own = createTemporaryName(folder.fd(), 0600, temporary.name);
    if (!own.valid()) return failure("open", path, errno);
    if (Status copied = body.copyTo(own.get(), path); !copied) return copied.error();
    Result<bool> carried = carry(metadata, own.get(), body, path);
    if (!carried || !*carried) return carried;
  }
  if (own.valid() && ::close(own.release()) != 0) return failure("close", path, errno);
  if (::renameat(folder.fd(), temporary.name.c_str(), folder.fd(), folder.name().c_str()) != 0) {
    if (placeRefusesRename(errno)) return false;
    return failure("write", path, errno);
  }
  outfileChange = kOutfileWhole;
  temporary.name.clear();
  return true;
}

Result<Created> createFile(const FinalFolder& folder, BodySpool& body, std::string_view path) {
  UniqueFd own;
  // Made as a plain write makes a new file: 0777, less the umask, or as the
  // folder's default ACL says.
  Result<int> unnamed = unnamedBodyInFolder(folder, body, own, 0777, path);
  if (!unnamed) return unnamed.error();
  if (const int fd = *unnamed; fd >= 0) {
    // The whole file appears under its name in one step: no temporary name.
    int error = 0;
    {
      HeldSignals held;
      error = folder.nameUnnamedFile(fd, folder.name());
      if (error == 0) outfileChange = kOutfileWhole;
    }
    if (error == 0) return Created::kWhole;
    if (error == EEXIST) return Created::kNameTaken;
    if (error != ENOENT) return failure("write", path, error);
    // An append-only folder would keep a temporary name for ever.
    if (folder.mayBeAppendOnly()) return failure("write", path, error);
  }
  HeldSignals held;
  TemporaryName temporary(folder.fd());
  own = createTemporaryName(folder.fd(), 0777, temporary.name);
  if (!own.valid()) return failure("open", path, errno);
  if (Status copied = body.copyTo(own.get(), path); !copied) return copied.error();
  if (::close(own.release()) != 0) return failure("close", path, errno);
  int renamed = ::renameat2(folder.fd(), temporary.name.c_str(), folder.fd(), folder.name().c_str(),
                            RENAME_NOREPLACE);
  // A file system that cannot promise not to replace: the newcomer race is lost.
  if (renamed != 0 && errno == EINVAL) {
    renamed = ::renameat(folder.fd(), temporary.name.c_str(), folder.fd(), folder.name().c_str());
  }
  if (renamed == 0) {
    outfileChange = kOutfileWhole;
    temporary.name.clear();
    return Created::kWhole;
  }
  if (errno != EEXIST) return failure("write", path, errno);
  return Created::kNameTaken;
}
