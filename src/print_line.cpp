#include "print_line.h"

#include <cstdio>

#include "os/file_io.h"
#include "transfer/body_spool.h"

bool printLine(std::string_view text) {
  return writeFlushed(stdout, {text, "\n"});
}

bool printBodyLine(BodySpool& body) {
  // What stdio holds must go out before the spool writes to the descriptor.
  if (std::fflush(stdout) != 0) return false;
  return body.copyTo(fileno(stdout), "standard output").ok() && printLine("");
}
