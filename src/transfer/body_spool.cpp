#include "transfer/body_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "os_error.h"

namespace {

// Bodies up to this size never touch the disk before the outfile; beyond it the
// buffer collects chunks so that the temporary file is written in large pieces.
constexpr std::size_t kBufferSize = 1 << 20;

std::string_view directoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// An unnamed file in `dir`, or -1 with errno set.
int openUnnamedFile(const std::string& dir, mode_t mode) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // The file system cannot make unnamed files: make a named one and remove its
  // name at once.
  std::string name = dir + "/.zelt-cli-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

bool cannotCopyInKernel(int errorNumber) {
  return errorNumber == EXDEV || errorNumber == EINVAL || errorNumber == ENOSYS ||
         errorNumber == EOPNOTSUPP || errorNumber == EBADF;
}

}  // namespace

Status BodySpool::write(std::string_view chunk) {
  if (buffer_.size() + chunk.size() <= kBufferSize) {
    if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
    buffer_.append(chunk);
    return success();
  }
  if (!file_.valid()) {
    if (Status created = createFile(); !created) return created;
  }
  if (Status flushed = flush(); !flushed) return flushed;
  if (chunk.size() >= kBufferSize) {
    if (!writeAll(file_.get(), chunk)) return spoolError("write", errno);
    fileSize_ += chunk.size();
  } else {
    buffer_.append(chunk);
  }
  return success();
}

// The outfile's directory first, so that a new outfile can simply be given the
// file's name; then TMPDIR, then /tmp.
Status BodySpool::createFile() {
  std::string candidates[3];
  std::size_t count = 0;
  if (!outfile_.empty()) candidates[count++] = std::string(directoryOf(outfile_));
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) candidates[count++] = tmpdir;
  candidates[count++] = "/tmp";
  int lastError = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Beside the outfile the file may become the outfile, so it gets the mode a
    // newly created outfile gets.
    const bool beside = i == 0 && !outfile_.empty();
    file_.reset(openUnnamedFile(candidates[i], beside ? 0777 : 0600));
    if (file_.valid()) {
      fileDir_ = candidates[i];
      fileBesideOutfile_ = beside;
      return success();
    }
    lastError = errno;
  }
  fileDir_ = candidates[count - 1];
  return spoolError("open", lastError);
}

Status BodySpool::flush() {
  if (!file_.valid() || buffer_.empty()) return success();
  if (!writeAll(file_.get(), buffer_)) return spoolError("write", errno);
  fileSize_ += buffer_.size();
  buffer_.clear();
  return success();
}

Error BodySpool::spoolError(std::string_view step, int errorNumber) const {
  return Error{fileErrorText(step, fileDir_ + " (temporary file)", errorNumber)};
}

// A new outfile beside which the whole body already lies becomes that file by
// receiving its name: nothing is copied.
bool BodySpool::linkNewOutfile() {
  if (!file_.valid() || !fileBesideOutfile_) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, outfile_.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

Status BodySpool::saveToOutfile() {
  if (Status flushed = flush(); !flushed) return flushed;
  if (linkNewOutfile()) {
    if (::close(file_.release()) == 0) return success();
    Error error{fileErrorText("close", outfile_, errno)};
    ::unlink(outfile_.c_str());
    return error;
  }

  bool created = false;
  UniqueFd out(::open(outfile_.c_str(), O_WRONLY | O_CLOEXEC));
  if (!out.valid() && errno == ENOENT) {
    out.reset(::open(outfile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777));
    created = out.valid();
    // A dangling symbolic link: create the file it names, as a plain create would.
    if (!out.valid() && errno == EEXIST) {
      out.reset(::open(outfile_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0777));
    }
  }
  if (!out.valid()) return Error{fileErrorText("open", outfile_, errno)};

  Status written = writeOutfile(out.get());
  if (written && ::close(out.release()) != 0) {
    written = Error{fileErrorText("close", outfile_, errno)};
  }
  if (!written) {
    out.reset();
    if (created) ::unlink(outfile_.c_str());
  }
  return written;
}

Status BodySpool::writeOutfile(int out) {
  struct stat info {};
  if (fstat(out, &info) != 0) return Error{fileErrorText("write", outfile_, errno)};
  const bool regular = S_ISREG(info.st_mode);
  const auto length = static_cast<off_t>(size());
  // Reserving the space first lets a full disk or a file size limit fail before
  // an old byte changes.
  if (regular && length > 0 && ::fallocate(out, 0, 0, length) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    return Error{fileErrorText("write", outfile_, errno)};
  }
  if (file_.valid()) {
    if (Status copied = copyBody(out, outfile_); !copied) return copied;
  } else if (!writeAll(out, buffer_)) {
    return Error{fileErrorText("write", outfile_, errno)};
  }
  if (regular && ::ftruncate(out, length) != 0) {
    return Error{fileErrorText("write", outfile_, errno)};
  }
  return success();
}

Status BodySpool::copyTo(int fd, std::string_view name) {
  if (Status flushed = flush(); !flushed) return flushed;
  if (file_.valid()) return copyBody(fd, name);
  if (!writeAll(fd, buffer_)) return Error{fileErrorText("write", name, errno)};
  return success();
}

// Copies the temporary file whole to `to` at its current position: inside the
// kernel where the two files allow it, through the buffer otherwise.
Status BodySpool::copyBody(int to, std::string_view name) {
  loff_t offset = 0;
  const auto total = static_cast<loff_t>(fileSize_);
  bool inKernel = true;
  while (offset < total) {
    const auto want = static_cast<std::size_t>(total - offset);
    if (inKernel) {
      const ssize_t n = ::copy_file_range(file_.get(), &offset, to, nullptr, want, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !cannotCopyInKernel(errno)) return Error{fileErrorText("write", name, errno)};
      inKernel = false;
    }
    buffer_.resize(kBufferSize);
    const ssize_t n = ::pread(file_.get(), buffer_.data(), std::min(want, kBufferSize), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return spoolError("read", n < 0 ? errno : EIO);
    if (!writeAll(to, std::string_view(buffer_.data(), static_cast<std::size_t>(n)))) {
      return Error{fileErrorText("write", name, errno)};
    }
    offset += n;
  }
  buffer_.clear();
  return success();
}
