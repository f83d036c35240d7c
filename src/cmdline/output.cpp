/*
 * One writer checks both the write and the flush and builds an errno message; the other ignores
 * the outcome.
 */
#include "cmdline/output.h"

#include <cerrno>
#include <string>

#include "os_error.h"

namespace cmdline {

Status writeOut(std::FILE* stream, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0) {
    return success();
  }
  // Because errno was cleared first, a failure that sets none reports EIO instead of a stale
  // value.
  const int errorNumber = errno != 0 ? errno : EIO;
  return Error{"write error: " + errnoText(errorNumber) + " (errno " + std::to_string(errorNumber) +
               ")"};
}

void writeUnchecked(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace cmdline
