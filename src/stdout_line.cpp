/*
 * Writes a text and a line feed to standard output, flushing even after a failed write.
 */
#include "stdout_line.h"

#include <cstdio>

bool printLine(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fputc('\n', stdout) != EOF;
  return std::fflush(stdout) == 0 && written;
}
