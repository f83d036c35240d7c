#include "transfer/interrupt_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Enough for a row of blanks on any terminal a person reads.
constexpr std::size_t kLongestErase = 1024;

int outputFd = -1;
const InterruptNotes* armedNotes = nullptr;
const volatile std::sig_atomic_t* armedState = nullptr;
char eraseBytes[kLongestErase];
volatile std::sig_atomic_t eraseLength = 0;
struct sigaction previous[std::size(kSignals)];
bool armed = false;

void writeAllSafely(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(outputFd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

void onInterrupt(int signal) {
  const int savedErrno = errno;
  writeAllSafely(eraseBytes, static_cast<std::size_t>(eraseLength));
  const std::sig_atomic_t state = *armedState;
  const std::size_t last = armedNotes->size() - 1;
  const std::string& note =
      (*armedNotes)[state < 0 ? 0 : std::min(static_cast<std::size_t>(state), last)];
  writeAllSafely(note.data(), note.size());
  // SA_RESETHAND gave the signal its default action back; it is held while its
  // handler runs, and ends the process as soon as the handler returns.
  ::raise(signal);
  errno = savedErrno;
}

}  // namespace

void armInterruptLine(int fd, const InterruptNotes& notes,
                      const volatile std::sig_atomic_t* state) {
  if (armed) return;
  outputFd = fd;
  armedNotes = &notes;
  armedState = state;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESETHAND;
  // One line even when another of the signals follows at once.
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous[i]);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (previous[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &action, nullptr);
  }
  armed = true;
}

void setInterruptErase(std::string_view erase) {
  const std::size_t length = std::min(erase.size(), kLongestErase);
  // Emptied first: a handler that runs meanwhile writes nothing half copied.
  eraseLength = 0;
  std::memcpy(eraseBytes, erase.data(), length);
  eraseLength = static_cast<std::sig_atomic_t>(length);
}

void disarmInterruptLine() {
  if (!armed) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &previous[i], nullptr);
  }
  eraseLength = 0;
  armed = false;
}
