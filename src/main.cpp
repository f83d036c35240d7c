#include <csignal>

#include "config.h"

int main(int, char**) {
  // A reader that has gone away must give a write error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  readConf();
  return 0;
}
