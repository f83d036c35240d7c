#include "transfer/body_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/file_io.h"
#include "transfer/unnamed_file.h"

namespace {

// Bodies up to this size never touch the disk before the outfile; beyond it the
// buffer collects chunks so that the temporary file is written in large pieces.
constexpr std::size_t kBufferSize = 1 << 20;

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

// The outfile's folder when the file is to become the outfile; otherwise
// TMPDIR, else /tmp.
Status BodySpool::createFile() {
  if (place_.folder.valid()) {
    const SpoolFile made = openSpoolFileIn(place_.folder.get(), place_.mode);
    if (made.fd < 0) return Error{fileErrorText("open", outfile_, errno)};
    file_.reset(made.fd);
    fileBesideOutfile_ = true;
    fileUnnamed_ = made.unnamed;
    return success();
  }
  fileFolder_ = temporaryDirectory();
  const SpoolFile made = openSpoolFile(fileFolder_, 0600);
  if (made.fd < 0) return spoolError("open", errno);
  file_.reset(made.fd);
  return success();
}

Status BodySpool::flush() {
  if (!file_.valid() || buffer_.empty()) return success();
  if (!writeAll(file_.get(), buffer_)) return spoolError("write", errno);
  fileSize_ += buffer_.size();
  buffer_.clear();
  return success();
}

// Beside the outfile the temporary file is the outfile to be: a full disk or a
// file size limit there is the outfile's failure.
Error BodySpool::spoolError(std::string_view step, int errorNumber) const {
  if (fileBesideOutfile_) return Error{fileErrorText(step, outfile_, errorNumber)};
  return Error{temporaryFileErrorText(step, fileFolder_, errorNumber)};
}

Result<int> BodySpool::unnamedFileBeside() {
  if (!file_.valid() || !fileUnnamed_ || !fileBesideOutfile_) return -1;
  if (Status flushed = flush(); !flushed) return flushed.error();
  return file_.get();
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
