#include "os/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "text/string_tools.h"

namespace {

std::string largerThan(std::uint64_t largest) {
  if (largest % (1 << 20) == 0) return "larger than " + std::to_string(largest >> 20) + " MiB";
  return "larger than " + std::to_string(largest) + " bytes";
}

}  // namespace

Result<UniqueFd> openRegularFile(const std::string& path, std::uint64_t largest) {
  // O_NONBLOCK makes opening a FIFO without a writer return at once; the type
  // is checked on the open file, so nothing can be swapped in between.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return Error{errnoText(errno)};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return Error{errnoText(errno)};
  if (S_ISDIR(status.st_mode)) return Error{errnoText(EISDIR)};
  if (!S_ISREG(status.st_mode)) return Error{"not a regular file"};
  if (static_cast<std::uint64_t>(status.st_size) > largest) return Error{largerThan(largest)};
  return fd;
}

Result<std::string> readRegularFile(const std::string& path, std::uint64_t largest) {
  auto fd = openRegularFile(path, largest);
  if (!fd) return fd.error();
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = readFully(fd->get(), buffer, sizeof buffer);
    if (n < 0) return Error{errnoText(errno)};
    // The file may have grown since it was measured.
    if (static_cast<std::uint64_t>(n) > largest - content.size()) {
      return Error{largerThan(largest)};
    }
    content.append(buffer, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buffer) return content;
  }
}

ssize_t readFully(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The descriptor's flags are shared with whoever handed it over: wait
      // rather than change them.
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
      continue;
    }
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

ssize_t readFullyAt(int fd, char* buffer, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool readLinkText(const std::string& path, std::string& text) {
  text.assign(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) == text.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  text.resize(static_cast<std::size_t>(n));
  return true;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A descriptor its owner left non-blocking (a caller's standard output)
      // is waited on; its flags are the owner's to set.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n < 0) return false;
    if (n == 0) {
      // Nothing written and no error: a device that takes no more.
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool writeFlushed(std::FILE* stream, std::initializer_list<std::string_view> pieces) {
  errno = 0;
  bool written = true;
  for (const std::string_view piece : pieces) {
    written = written && std::fwrite(piece.data(), 1, piece.size(), stream) == piece.size();
  }
  const bool flushed = std::fflush(stream) == 0;
  if (written && flushed) return true;
  if (errno == 0) errno = EIO;
  return false;
}

std::string errnoText(int errorNumber) {
  const char* description = strerrordesc_np(errorNumber);
  std::string text = description != nullptr ? description : "";
  if (text.empty()) text = "errno " + std::to_string(errorNumber);
  // The C library capitalises the first word; the program's lines are lower case.
  return lowerFirst(text);
}

std::string fileErrorText(std::string_view step, std::string_view path, int errorNumber) {
  std::string line;
  line.reserve(step.size() + path.size() + 40);
  line.append(step).append(" ").append(path).append(": ").append(errnoText(errorNumber));
  return line;
}

bool blockDeviceSize(int fd, std::uint64_t& size) {
  return ::ioctl(fd, BLKGETSIZE64, &size) == 0;
}
