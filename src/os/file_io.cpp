#include "os/file_io.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "text/string_tools.h"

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
