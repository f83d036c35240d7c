#include "transfer/outfile/final_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "transfer/file_path.h"

namespace {

// Follows symbolic links in the last component of `path`, also to a file that
// does not exist yet; 0, or the error number.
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

}  // namespace

int FinalFolder::open(std::string_view path) {
  std::string target(path);
  if (const int error = followLinks(target); error != 0) return error;
  folder_.reset(::open(std::string(directoryOf(target)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.valid()) return errno;
  name_ = lastComponent(target);
  return 0;
}

bool FinalFolder::holds(int file) const {
  struct stat opened {};
  struct stat named {};
  return ::fstat(file, &opened) == 0 &&
         ::fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

int FinalFolder::addNameError() const {
  return ::faccessat(folder_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool FinalFolder::mayBeAppendOnly() const {
  const UniqueFd readable(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) return true;
  int flags = 0;
  if (::ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) != 0) {
    // A file system without inode flags has no append-only folders.
    return errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL;
  }
  return (flags & FS_APPEND_FL) != 0;
}

// Some kernels refuse AT_EMPTY_PATH with ENOENT to a process without
// CAP_DAC_READ_SEARCH. The probe links onto ".", which can never succeed, so it
// changes nothing.
bool FinalFolder::mayNameUnnamedFiles() const {
  if (::access("/proc/self/fd", F_OK) == 0) return true;
  return ::linkat(folder_.get(), "", folder_.get(), ".", AT_EMPTY_PATH) != 0 && errno != ENOENT;
}

int FinalFolder::nameUnnamedFile(int fd, const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  if (errno != ENOENT) return errno;
  // No /proc: the kernel may link the descriptor itself.
  if (::linkat(fd, "", folder_.get(), name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}
