#include "transfer/outfile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "transfer/file_path.h"
#include "transfer/held_signals.h"
#include "transfer/own_descriptor.h"
#include "transfer/replaced_metadata.h"
#include "transfer/unnamed_file.h"

namespace {

// Follows symbolic links in the last component of `path`, also to a file that
// does not exist yet; 0, or the error number. Only the folder it ends in is
// used, and only once the kernel's own open has been seen to reach it.
int followLinks(std::string& path) {
  for (int followed = 0; followed <= kMaxSymbolicLinks; ++followed) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(info.st_mode)) return 0;
    std::string link;
    if (!readLinkText(path, link)) return errno;
    if (link.empty() || link.front() != '/') link = std::string(directoryOf(path)) + "/" + link;
    path = std::move(link);
  }
  return ELOOP;
}

std::string_view lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool mayAddNames(int folder) {
  return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// A file that is the root of a mount (a bind-mounted file) cannot be renamed over.
bool isMountRoot(int fd) {
  struct statx info {};
  return ::statx(fd, "", AT_EMPTY_PATH, 0, &info) == 0 &&
         (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// True unless the folder is known to let a name be removed again: in an
// append-only folder (chattr +a) a temporary name would stay for ever.
bool mayBeAppendOnly(int folder) {
  const UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) return true;
  int flags = 0;
  if (::ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) != 0) {
    // A file system without inode flags has no append-only folders.
    return errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL;
  }
  return (flags & FS_APPEND_FL) != 0;
}

// Whether a file without a name can be linked into the folder: through /proc,
// or by the kernel itself (AT_EMPTY_PATH, which some kernels refuse with ENOENT
// to a process without CAP_DAC_READ_SEARCH). The probe links onto ".", which
// can never succeed, so it changes nothing.
bool mayNameUnnamedFiles(int folder) {
  if (::access("/proc/self/fd", F_OK) == 0) return true;
  return ::linkat(folder, "", folder, ".", AT_EMPTY_PATH) != 0 && errno != ENOENT;
}

// Whether `error`, from a rename or link in the folder, says that this place
// takes no new name for the file rather than that the write failed: a mount
// point (EBUSY), an append-only or immutable name (EPERM), another file system.
bool placeRefusesRename(int error) {
  return error == EBUSY || error == EPERM || error == EXDEV;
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

}  // namespace

// Every kind of outfile and how it is stored; each branch says why.
Result<Outfile> Outfile::check(std::string_view path) {
  Outfile outfile(path);
  // A name of one of this process's own descriptors (/dev/stdout, /dev/fd/N) is
  // that descriptor, written as it stands: a plain open would reopen it, so
  // truncate an appending log, and fail on a socket or under another user.
  if (const std::optional<int> fd = ownDescriptorNamed(path)) {
    const int flags = ::fcntl(*fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return outfile.failure("open", EBADF);
    outfile.way_ = Way::kThroughDescriptor;
    outfile.callerFd_ = *fd;
    return outfile;
  }
  if (path.empty()) return outfile.failure("open", ENOENT);
  struct stat info {};
  if (::stat(outfile.path_.c_str(), &info) != 0) {
    // Nothing there yet, or a symbolic link to nothing: a new file.
    if (errno == ENOENT) return checkNew(std::move(outfile));
    return outfile.failure("open", errno);
  }
  return checkExisting(std::move(outfile), info);
}

Result<Outfile> Outfile::checkExisting(Outfile outfile, const struct stat& info) {
  switch (info.st_mode & S_IFMT) {
    case S_IFREG:
      return checkRegular(std::move(outfile));
    case S_IFDIR:
      return outfile.failure("open", EISDIR);
    case S_IFSOCK:
      // A socket in a folder cannot be opened at all.
      return outfile.failure("open", ENXIO);
    case S_IFIFO:
      // The kernel judges the FIFO (protected FIFOs in shared folders); that no
      // reader is there yet is no refusal, the store waits for one.
      outfile.file_.reset(::open(outfile.path_.c_str(),
                                 O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666));
      if (!outfile.file_.valid() && errno != ENXIO) return outfile.failure("open", errno);
      outfile.way_ = Way::kStream;
      return outfile;
    case S_IFBLK:
      // Opening a device could act on hardware, so only its permission is checked.
      if (::faccessat(AT_FDCWD, outfile.path_.c_str(), W_OK, AT_EACCESS) != 0) {
        return outfile.failure("open", errno);
      }
      outfile.way_ = Way::kBlockDevice;
      return outfile;
    default:  // a terminal or another character device
      if (::faccessat(AT_FDCWD, outfile.path_.c_str(), W_OK, AT_EACCESS) != 0) {
        return outfile.failure("open", errno);
      }
      outfile.way_ = Way::kStream;
      return outfile;
  }
}

Result<Outfile> Outfile::checkRegular(Outfile outfile) {
  // The kernel judges the path as a plain write would (permissions, protected
  // links and files in shared folders, a running program), only without
  // truncating it.
  outfile.file_.reset(
      ::open(outfile.path_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!outfile.file_.valid()) return outfile.failure("open", errno);
  if (::fstat(outfile.file_.get(), &outfile.old_) != 0) return outfile.failure("open", errno);
  outfile.way_ = Way::kInPlace;
  // Swapped for something else since it was looked at: written as the kernel opened it.
  if (!S_ISREG(outfile.old_.st_mode)) {
    outfile.way_ = Way::kStream;
    return outfile;
  }
  // Another hard link would keep the old bytes after a rename.
  if (outfile.old_.st_nlink > 1) return outfile;
  // A mount point (a bind-mounted file) cannot be renamed over.
  if (isMountRoot(outfile.file_.get())) return outfile;
  // The folder the links lead to must hold the very file the kernel opened.
  if (outfile.openFinalFolder() != 0) return outfile;
  struct stat named {};
  if (::fstatat(outfile.folder_.get(), outfile.name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != outfile.old_.st_dev || named.st_ino != outfile.old_.st_ino) {
    return outfile;
  }
  // A folder the process cannot add a name to.
  if (!mayAddNames(outfile.folder_.get())) return outfile;
  // An append-only folder, where a temporary name could never be removed again.
  if (mayBeAppendOnly(outfile.folder_.get())) return outfile;
  // An owner, group, attribute or flag this process could not give a new file.
  Result<ReplacedMetadata> metadata = ReplacedMetadata::read(outfile.file_.get());
  if (!metadata) return outfile.failure("open", metadata.error());
  if (!metadata->carriable()) return outfile;
  // Otherwise the file is replaced, and the new file takes over the old one's
  // metadata; one that still cannot be set sends the body in place at the end.
  outfile.carried_ = std::move(*metadata);
  outfile.way_ = Way::kReplace;
  return outfile;
}

Result<Outfile> Outfile::checkNew(Outfile outfile) {
  // The kernel judges the links on the way, as a plain write would (protected
  // symbolic links in shared folders), without creating anything.
  if (!UniqueFd(::open(outfile.path_.c_str(), O_PATH | O_CLOEXEC)).valid() && errno != ENOENT) {
    return outfile.failure("open", errno);
  }
  if (const int error = outfile.openFinalFolder(); error != 0) {
    return outfile.failure("open", error);
  }
  // A name ending in a slash can only be a directory.
  if (outfile.name_.empty()) return outfile.failure("open", EISDIR);
  // A plain write could not add the name either.
  if (!mayAddNames(outfile.folder_.get())) return outfile.failure("open", errno);
  // In an append-only folder a new file may only ever get its final name: with no
  // way to name an unnamed file, it could appear only half written.
  if (mayBeAppendOnly(outfile.folder_.get()) && !mayNameUnnamedFiles(outfile.folder_.get())) {
    return outfile.failure("open",
                           Error{"no /proc to name a new file by, in an append-only folder"});
  }
  outfile.way_ = Way::kCreate;
  return outfile;
}

int Outfile::openFinalFolder() {
  std::string target = path_;
  if (const int error = followLinks(target); error != 0) return error;
  folder_.reset(::open(std::string(directoryOf(target)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.valid()) return errno;
  name_ = lastComponent(target);
  return 0;
}

int Outfile::spoolFolder() const {
  return way_ == Way::kReplace || way_ == Way::kCreate ? folder_.get() : -1;
}

Status Outfile::store(BodySpool& body) {
  switch (way_) {
    case Way::kThroughDescriptor:
      return writeThrough(callerFd_, body, /*holdSignals=*/false);
    case Way::kStream:
    case Way::kBlockDevice:
      return writeStream(body);
    case Way::kInPlace:
      return overwrite(body);
    case Way::kReplace: {
      Result<bool> replaced = replace(body);
      if (!replaced) return replaced.error();
      return *replaced ? success() : overwrite(body);
    }
    case Way::kCreate:
      return create(body);
  }
  return failure("write", EINVAL);
}

// A write can wait for ever on a pipe, FIFO, socket, terminal or character
// device, so the run stays stoppable there; a regular file or a block device
// holds the signals, as every file write does.
Status Outfile::writeThrough(int fd, BodySpool& body, bool holdSignals) const {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure("write", errno);
  std::optional<HeldSignals> held;
  if (holdSignals || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) held.emplace();
  if (S_ISREG(info.st_mode) && body.size() > 0) {
    // The caller's file keeps its size until the bytes arrive, but their room
    // is reserved where it can be at the position they go to.
    const int flags = ::fcntl(fd, F_GETFL);
    const off_t at =
        flags >= 0 && (flags & O_APPEND) != 0 ? info.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(body.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
      return failure("write", errno);
    }
  }
  if (!held) outfileChange = kOutfilePartlyWritten;
  Status copied = body.copyTo(fd, path_);
  if (copied) outfileChange = kOutfileWhole;
  return copied;
}

Status Outfile::writeStream(BodySpool& body) {
  if (file_.valid()) {
    // The check's own descriptor of a FIFO that had a reader: it may block now.
    const int flags = ::fcntl(file_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return failure("write", errno);
    }
  } else {
    // Opening a FIFO waits for its reader, with the signals let through.
    file_.reset(::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!file_.valid()) return failure("open", errno);
  }
  if (Status written = writeThrough(file_.get(), body, way_ == Way::kBlockDevice); !written) {
    return written;
  }
  if (::close(file_.release()) != 0) return failure("close", errno);
  return success();
}

Status Outfile::overwrite(BodySpool& body) {
  // A second run into the same file waits for this one; where the file system
  // has no locks, the write goes on without one.
  ::flock(file_.get(), LOCK_EX);
  HeldSignals held;
  struct stat info {};
  if (::fstat(file_.get(), &info) != 0) return failure("write", errno);
  const auto length = static_cast<off_t>(body.size());
  if (const int error = makeRoom(file_.get(), info, length); error != 0) {
    return failure("write", error);
  }
  if (::lseek(file_.get(), 0, SEEK_SET) != 0) return failure("write", errno);
  if (Status copied = body.copyTo(file_.get(), path_); !copied) return copied;
  if (::ftruncate(file_.get(), length) != 0) return failure("write", errno);
  if (::close(file_.release()) != 0) return failure("close", errno);
  outfileChange = kOutfileWhole;
  return success();
}

int Outfile::linkInFolder(int fd, const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  if (errno != ENOENT) return errno;
  // No /proc: the kernel may link the descriptor itself (some ask for
  // CAP_DAC_READ_SEARCH and refuse with ENOENT).
  if (::linkat(fd, "", folder_.get(), name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

// The whole body in an unnamed file in the folder: the spool's own where it
// spilled there, else a copy into `own`; -1 where the file system has none.
Result<int> Outfile::unnamedBodyInFolder(BodySpool& body, UniqueFd& own) const {
  Result<int> spooled = body.unnamedFileBeside();
  if (!spooled || *spooled >= 0) return spooled;
  own.reset(::openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0777));
  if (!own.valid()) {
    if (unnamedFilesUnsupported(errno)) return -1;
    return failure("open", errno);
  }
  if (Status copied = body.copyTo(own.get(), path_); !copied) return copied.error();
  return own.get();
}

Result<bool> Outfile::replace(BodySpool& body) {
  // Declared in this order so that a temporary name is removed before the
  // signals are let through.
  std::optional<HeldSignals> held;
  TemporaryName temporary(folder_.get());
  UniqueFd own;
  Result<int> unnamed = unnamedBodyInFolder(body, own);
  if (!unnamed) return unnamed.error();
  int fd = *unnamed;
  held.emplace();
  if (fd >= 0) {
    temporary.name = randomTemporaryName();
    if (temporary.name.empty()) return failure("write", errno);
    if (const int error = linkInFolder(fd, temporary.name); error != 0) {
      temporary.name.clear();
      if (error != ENOENT) return failure("write", error);
      fd = -1;  // an unnamed file that cannot be named here
    }
  }
  if (fd < 0) {
    // No unnamed file, or none that can be named: the new file has a name from
    // its creation on, with the signals held until it is renamed or removed.
    own = createTemporaryName(folder_.get(), 0600, temporary.name);
    if (!own.valid()) return failure("open", errno);
    if (Status copied = body.copyTo(own.get(), path_); !copied) return copied.error();
    fd = own.get();
  }
  // The old file's metadata, onto the new file.
  Result<bool> carried = carried_->carryOnto(fd, static_cast<off_t>(body.size()));
  if (!carried) return failure("write", carried.error());
  if (!*carried) return false;
  if (own.valid() && ::close(own.release()) != 0) return failure("close", errno);
  if (::renameat(folder_.get(), temporary.name.c_str(), folder_.get(), name_.c_str()) != 0) {
    if (placeRefusesRename(errno)) return false;
    return failure("write", errno);
  }
  outfileChange = kOutfileWhole;
  temporary.name.clear();
  return true;
}

Status Outfile::create(BodySpool& body) {
  UniqueFd own;
  Result<int> unnamed = unnamedBodyInFolder(body, own);
  if (!unnamed) return unnamed.error();
  const int fd = *unnamed;
  if (fd >= 0) {
    // The whole file appears under its name in one step: no temporary name.
    int error = 0;
    {
      HeldSignals held;
      error = linkInFolder(fd, name_);
      if (error == 0) outfileChange = kOutfileWhole;
    }
    if (error == 0) return success();
    if (error == EEXIST) return storeOverNewcomer(body);
    if (error != ENOENT) return failure("write", error);
    // An append-only folder would keep a temporary name for ever.
    if (mayBeAppendOnly(folder_.get())) return failure("write", error);
  }
  {
    HeldSignals held;
    TemporaryName temporary(folder_.get());
    own = createTemporaryName(folder_.get(), 0777, temporary.name);
    if (!own.valid()) return failure("open", errno);
    if (Status copied = body.copyTo(own.get(), path_); !copied) return copied;
    if (::close(own.release()) != 0) return failure("close", errno);
    int renamed = ::renameat2(folder_.get(), temporary.name.c_str(), folder_.get(), name_.c_str(),
                              RENAME_NOREPLACE);
    // A file system that cannot promise not to replace: the newcomer race is lost.
    if (renamed != 0 && errno == EINVAL) {
      renamed = ::renameat(folder_.get(), temporary.name.c_str(), folder_.get(), name_.c_str());
    }
    if (renamed == 0) {
      outfileChange = kOutfileWhole;
      temporary.name.clear();
      return success();
    }
    if (errno != EEXIST) return failure("write", errno);
  }
  return storeOverNewcomer(body);
}

// A file took the name while the body came: it is an existing outfile now.
Status Outfile::storeOverNewcomer(BodySpool& body) const {
  Result<Outfile> again = check(path_);
  if (!again) return again.error();
  if (again->way_ == Way::kCreate) return failure("write", EEXIST);
  return again->store(body);
}

Error Outfile::failure(std::string_view step, int errorNumber) const {
  return Error{fileErrorText(step, path_, errorNumber)};
}

Error Outfile::failure(std::string_view step, const Error& reason) const {
  return Error{std::string(step) + " " + path_ + ": " + reason.message};
}
