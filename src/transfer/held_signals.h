// Holds off the signals that end a process from a terminal, a session or a
// supervisor while a file is between its old and its new state: one that arrives
// meanwhile takes effect, as it would have, the moment the hold ends.
#pragma once

#include <csignal>

class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_{};
};

// How far the outfile has come, kept for the line a signal's handler prints
// about what the run leaves behind: a handler can only read a flag. A section
// that holds the signals records its change before it lets them through, so
// that a signal that waited for it already reads the new state.
enum OutfileChange : int {
  kOutfileUntouched = 0,
  kOutfilePartlyWritten = 1,  // written with the signals let through, as a pipe is
  kOutfileWhole = 2,
};
inline volatile std::sig_atomic_t outfileChange = kOutfileUntouched;
