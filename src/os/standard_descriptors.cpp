#include "os/standard_descriptors.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "os/file_io.h"

Status reserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, as those below it are open by now.
    // A path descriptor of the root reads, writes and maps nothing.
    const int reserved = ::open("/", O_PATH);
    if (reserved != fd) {
      const int cause = reserved < 0 ? errno : EBADF;
      if (reserved >= 0) ::close(reserved);
      return Error{"reserve descriptor " + std::to_string(fd) + ": " + errnoText(cause)};
    }
  }
  return success();
}

bool isReservedDescriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_PATH) != 0;
}
