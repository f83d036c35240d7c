#include "transfer/outfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "os/file_io.h"
#include "transfer/file_path.h"
#include "transfer/held_signals.h"
#include "transfer/replaced_metadata.h"
#include "transfer/unnamed_file.h"

namespace {

// As many symbolic links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Follows symbolic links in the last component of `path`, also to a file that
// does not exist yet, up to a link under /proc; 0, or the error number.
int followLinks(std::string& path) {
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    // A link under /proc may name an open descriptor rather than a path.
    if (!S_ISLNK(info.st_mode) || path.starts_with("/proc/")) return 0;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) == link.size()) return ENAMETOOLONG;
    link.resize(static_cast<std::size_t>(n));
    if (link.empty() || link.front() != '/') link = std::string(directoryOf(path)) + "/" + link;
    path = std::move(link);
  }
  return ELOOP;
}

bool mayAddNames(const std::string& directory) {
  return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Gives the unnamed file `fd` a name of its own in `directory`; returns the name,
// or an empty text with errno set.
std::string linkBeside(int fd, const std::string& directory) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) return {};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", random);
    std::string name = directory + std::string(kTemporaryNamePrefix) + suffix;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

// Makes sure that `length` bytes fit before an old byte of the file changes:
// reserved where the file system can, else measured against its free space (with
// a margin for the blocks that map the new ones) and the file size limit.
int makeRoom(int fd, const struct stat& info, off_t length) {
  if (length == 0 || ::fallocate(fd, 0, 0, length) == 0) return 0;
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return errno;
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(length) > limit.rlim_cur) {
    return EFBIG;
  }
  struct statvfs space {};
  if (::fstatvfs(fd, &space) != 0) return errno;
  const auto held = static_cast<unsigned long long>(info.st_blocks) * 512;
  const auto wanted = static_cast<unsigned long long>(length);
  if (wanted <= held) return 0;
  const unsigned long long needed = wanted - held + (wanted - held) / 64 + 16 * space.f_frsize;
  return needed <= static_cast<unsigned long long>(space.f_bavail) * space.f_frsize ? 0 : ENOSPC;
}

// Removes a temporary name again unless it has become the outfile's.
class TemporaryName {
 public:
  ~TemporaryName() {
    if (!name.empty()) ::unlink(name.c_str());
  }
  std::string name;
};

}  // namespace

Result<Outfile> Outfile::check(std::string_view path) {
  Outfile outfile(path, std::string(path));
  if (path.empty()) return outfile.failure("open", ENOENT);
  if (const int error = followLinks(outfile.target_); error != 0) {
    return outfile.failure("open", error);
  }
  // A descriptor's own link, as /dev/stdout is, names an open file, pipe or
  // terminal rather than a place in a directory: only that can be written.
  if (outfile.target_.starts_with("/proc/")) {
    outfile.target_ = path;
    outfile.inPlaceOnly_ = true;
  }
  const std::string& target = outfile.target_;
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    if (errno != ENOENT || outfile.inPlaceOnly_) return outfile.failure("open", errno);
    if (!mayAddNames(std::string(directoryOf(target)))) return outfile.failure("open", errno);
    return outfile;
  }
  if (S_ISDIR(info.st_mode)) return outfile.failure("open", EISDIR);
  // Opening a pipe or a device could wait for a peer or act on hardware, so
  // only a regular file is tried for real.
  if (S_ISREG(info.st_mode)) {
    const UniqueFd old(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!old.valid()) return outfile.failure("open", errno);
    Result<ReplacedMetadata> metadata = ReplacedMetadata::read(old.get());
    if (!metadata) return outfile.failure("open", metadata.error());
    if (metadata->carriable()) outfile.carried_ = std::move(*metadata);
  } else if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return outfile.failure("open", errno);
  }
  return outfile;
}

Status Outfile::store(BodySpool& body) const {
  if (inPlaceOnly_) return overwrite(body);
  struct stat old {};
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return failure("open", errno);
  if (exists && S_ISDIR(old.st_mode)) return failure("open", EISDIR);
  if (!exists || (carried_ && S_ISREG(old.st_mode) && old.st_nlink == 1 &&
                  mayAddNames(std::string(directoryOf(target_))))) {
    Result<bool> replaced = replace(body, exists ? &*carried_ : nullptr);
    if (!replaced) return replaced.error();
    if (*replaced) return success();
  }
  return overwrite(body);
}

Result<bool> Outfile::replace(BodySpool& body, const ReplacedMetadata* old) const {
  const std::string directory(directoryOf(target_));
  Result<int> spooled = body.unnamedFileIn(directory);
  if (!spooled) return spooled.error();
  int fd = *spooled;

  // Declared in this order so that a temporary name is removed before the
  // signals are let through.
  std::optional<HeldSignals> held;
  TemporaryName temporary;
  UniqueFd own;
  if (fd < 0) {
    own.reset(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0777));
    if (!own.valid() && unnamedFilesUnsupported(errno)) {
      // The file system has no unnamed files: the new file has a name from the
      // start, and the signals wait from its creation until it has become the
      // outfile or is removed again.
      held.emplace();
      temporary.name = directory + std::string(kTemporaryNamePrefix) + "XXXXXX";
      own.reset(::mkostemp(temporary.name.data(), O_CLOEXEC));
      if (!own.valid()) temporary.name.clear();
    }
    if (!own.valid()) return failure("open", errno);
    fd = own.get();
    if (Status copied = body.copyTo(fd, path_); !copied) return copied.error();
  }

  if (old) {
    Result<bool> carried = old->carryOnto(fd, static_cast<off_t>(body.size()));
    if (!carried) return failure("write", carried.error());
    if (!*carried) return false;
  } else if (!temporary.name.empty() && ::fchmod(fd, 0777 & ~currentUmask()) != 0) {
    return failure("write", errno);
  }

  if (temporary.name.empty()) {
    held.emplace();
    temporary.name = linkBeside(fd, directory);
    if (temporary.name.empty()) return failure("write", errno);
  } else if (::close(own.release()) != 0) {
    return failure("close", errno);
  }
  if (::rename(temporary.name.c_str(), target_.c_str()) != 0) return failure("write", errno);
  temporary.name.clear();
  return true;
}

Status Outfile::overwrite(BodySpool& body) const {
  UniqueFd out(::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (!out.valid()) return failure("open", errno);
  // A second run into the same file waits for this one; where the file system
  // has no locks, the write goes on without one.
  ::flock(out.get(), LOCK_EX);
  HeldSignals held;
  struct stat info {};
  if (::fstat(out.get(), &info) != 0) return failure("write", errno);
  const bool regular = S_ISREG(info.st_mode);
  const auto length = static_cast<off_t>(body.size());
  if (regular) {
    if (const int error = makeRoom(out.get(), info, length); error != 0) {
      return failure("write", error);
    }
  }
  if (Status copied = body.copyTo(out.get(), path_); !copied) return copied;
  if (regular && ::ftruncate(out.get(), length) != 0) return failure("write", errno);
  if (::close(out.release()) != 0) return failure("close", errno);
  return success();
}

Error Outfile::failure(std::string_view step, int errorNumber) const {
  return Error{fileErrorText(step, path_, errorNumber)};
}

Error Outfile::failure(std::string_view step, const Error& reason) const {
  return Error{std::string(step) + " " + path_ + ": " + reason.message};
}
