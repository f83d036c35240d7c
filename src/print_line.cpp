#include "print_line.h"

#include <cstdio>

#include "transfer/body_spool.h"

bool printLine(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fputc('\n', stdout) != EOF;
  return std::fflush(stdout) == 0 && written;
}

bool printBodyLine(BodySpool& body) {
  // What stdio holds must go out before the spool writes to the descriptor.
  if (std::fflush(stdout) != 0) return false;
  return body.copyTo(fileno(stdout), "standard output").ok() && printLine("");
}
