// The program's dealings with the operating system's files: descriptors that
// close themselves, whole reads and writes retried across interruptions and
// short counts, and failures worded the way the program prints them:
// "open /home/u/.zelt/credentials: no such file or directory".
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

// Owns one open file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership, e.g. to close the descriptor and check that close succeeded.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Opens a regular file of at most `largest` bytes for reading, and never waits:
// a FIFO or a device is refused without blocking ("not a regular file"), and so
// is a directory ("is a directory") or a larger file ("larger than 16 MiB"). The
// error is that reason alone, or the system's ("no such file or directory").
Result<UniqueFd> openRegularFile(const std::string& path, std::uint64_t largest);

// The whole content of such a file, under the same rules.
Result<std::string> readRegularFile(const std::string& path, std::uint64_t largest);

// Reads until `size` bytes have arrived or the input ends; returns the count,
// or -1 with errno set. A descriptor its owner left non-blocking is waited for.
ssize_t readFully(int fd, char* buffer, std::size_t size);

// The same from `offset` on, leaving the descriptor's own offset where it is.
ssize_t readFullyAt(int fd, char* buffer, std::size_t size, off_t offset);

// The bytes a block device open on fd holds, which fstat reports as 0; false
// with errno set where the kernel's block layer does not say.
bool blockDeviceSize(int fd, std::uint64_t& size);

// As many symbolic links as the kernel follows in one path.
inline constexpr int kMaxSymbolicLinks = 40;

// The text of the symbolic link at `path` into `text`; false with errno set where
// it is no link (EINVAL), cannot be read, or is longer than a path may be
// (ENAMETOOLONG).
bool readLinkText(const std::string& path, std::string& text);

// Writes all bytes, waiting on a non-blocking descriptor that is full; false
// with errno set when that fails.
bool writeAll(int fd, std::string_view bytes);

// Writes the pieces on a stdio stream and pushes them out of its buffer at
// once, so that a failing output (a full disk, a reader that has gone) is seen
// at this step. After a piece that does not go out whole the rest is dropped;
// false then, with errno set (EIO where the C library names no cause).
bool writeFlushed(std::FILE* stream, std::initializer_list<std::string_view> pieces);

// The system's description of an error number, starting in lower case.
std::string errnoText(int errorNumber);

// "<step> <path>: <description>", e.g. step "open", "read", "write", "close".
std::string fileErrorText(std::string_view step, std::string_view path, int errorNumber);
