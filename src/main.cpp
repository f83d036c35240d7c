#include <csignal>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cmdline/run.h"
#include "command_table.h"
#include "config.h"
#include "http/library_memory.h"
#include "library_files.h"
#include "os/standard_descriptors.h"
#include "print_line.h"
#include "signature.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor must not lend its
  // number to one, or the failure lines would be written into it.
  if (const Status reserved = reserveStandardDescriptors(); !reserved) {
    printLine(reserved.error().message);
    return 1;
  }
  // Before OpenSSL's first allocation, so that each one it is refused is known.
  watchOpenSslMemory();
  // A reader that has gone away must give a write error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit must give a write error, not kill the process mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  // Memory is bounded by design, but an address-space limit can still refuse an
  // allocation; that ends the run with a line like any other failure.
  try {
    // Files the environment names are judged before anything opens them: the
    // zone file (the credentials reader asks for local time already), and the
    // files the libraries open when they start.
    settleLocalZone();
    settleLibraryFiles();
    // The credentials come first, so that their failure line stands before any help text.
    readConf();
    const std::vector<std::string_view> arguments(argv, argv + argc);
    cmdline::AppSpec app =
        buildCommandTable(arguments.empty() ? std::string_view() : arguments[0], storeOperations());
    const int status = cmdline::run(app, arguments).exitStatus;
    std::fflush(stdout);
    return status;
  } catch (const std::bad_alloc&) {
    printLine("out of memory");
  } catch (...) {
    printLine("unexpected internal failure");
  }
  return 1;
}
