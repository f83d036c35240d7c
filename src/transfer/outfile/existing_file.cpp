// The writers into a file that already exists: the caller's descriptor, a
// special file, a regular file in place.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "transfer/held_signals.h"
#include "transfer/outfile/room.h"
#include "transfer/outfile/writers.h"

namespace {

Error writeFailure(std::string_view path, int errorNumber) {
  return Error{fileErrorText("write", path, errorNumber)};
}

// Makes sure that the body fits where a write through `fd` puts it: in a
// regular file at the descriptor's position (its end for an appending one), on
// a block device from its position to its end. 0, or the error number the
// write would meet.
int roomThrough(int fd, const struct stat& info, off_t length) {
  if (S_ISREG(info.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    const off_t at = (flags & O_APPEND) != 0 ? info.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return errno;
    return makeRoom(fd, at, length, info.st_size);
  }
  if (S_ISBLK(info.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return errno;
    return fitsOnDevice(fd, at, length);
  }
  return 0;
}

}  // namespace

// A write can wait for ever on a pipe, FIFO, socket, terminal or character
// device, so the run stays stoppable there; a regular file or a block device
// holds the signals, as every file write does.
Status writeToDescriptor(int fd, BodySpool& body, std::string_view path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return writeFailure(path, errno);
  std::optional<HeldSignals> held;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) held.emplace();
  // A log with part of an object appended cannot be mended: the body must fit
  // before its first byte goes out.
  if (const int error = roomThrough(fd, info, static_cast<off_t>(body.size())); error != 0) {
    return writeFailure(path, error);
  }
  if (!held) outfileChange = kOutfilePartlyWritten;
  Status copied = body.copyTo(fd, path);
  if (copied) outfileChange = kOutfileWhole;
  return copied;
}

Status writeToSpecialFile(UniqueFd opened, BodySpool& body, std::string_view path) {
  if (opened.valid()) {
    // The check's own descriptor of a FIFO that had a reader: it may block now.
    const int flags = ::fcntl(opened.get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return writeFailure(path, errno);
    }
  } else {
    // Opening a FIFO waits for its reader, with the signals let through.
    opened.reset(::open(std::string(path).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!opened.valid()) return Error{fileErrorText("open", path, errno)};
  }
  if (Status written = writeToDescriptor(opened.get(), body, path); !written) return written;
  if (::close(opened.release()) != 0) return Error{fileErrorText("close", path, errno)};
  return success();
}

Status writeInPlace(UniqueFd file, BodySpool& body, std::string_view path) {
  // A second run into the same file waits for this one; where the file system
  // has no locks, the write goes on without one.
  ::flock(file.get(), LOCK_EX);
  HeldSignals held;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return writeFailure(path, errno);
  const auto length = static_cast<off_t>(body.size());
  // The file is rewritten from its start, so the blocks it holds count as room.
  if (const int error = makeRoom(file.get(), 0, length, static_cast<off_t>(info.st_blocks) * 512);
      error != 0) {
    return writeFailure(path, error);
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return writeFailure(path, errno);
  if (Status copied = body.copyTo(file.get(), path); !copied) return copied;
  if (::ftruncate(file.get(), length) != 0) return writeFailure(path, errno);
  if (::close(file.release()) != 0) return Error{fileErrorText("close", path, errno)};
  outfileChange = kOutfileWhole;
  return success();
}
