#include "http/time_limits.h"

#include <cstdlib>

namespace {

std::string seconds(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

}  // namespace

TimeLimits processTimeLimits() {
  TimeLimits limits;
  if (const char* text = std::getenv("ZELT_IDLE_TIMEOUT"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value > 0) limits.idle = std::chrono::seconds(value);
  }
  return limits;
}

TimeLimitWatch::TimeLimitWatch(const TimeLimits& limits, Clock::time_point start)
    : limits_(limits), start_(start), phaseStart_(start), lastActivity_(start) {}

std::optional<std::string> TimeLimitWatch::check(Clock::time_point now, Phase phase,
                                                 std::uint64_t bytesMoved) {
  if (phase != phase_) {
    phase_ = phase;
    phaseStart_ = now;
    lastActivity_ = now;
  }
  if (bytesMoved != bytesMoved_) {
    bytesMoved_ = bytesMoved;
    lastActivity_ = now;
  }
  switch (phase_) {
    case Phase::connecting:
      if (now - start_ >= limits_.connect) {
        return "connection not established within " + seconds(limits_.connect);
      }
      break;
    case Phase::tlsHandshake:
      if (now - phaseStart_ >= limits_.tlsHandshake) {
        return "tls handshake not finished within " + seconds(limits_.tlsHandshake);
      }
      break;
    case Phase::transferring:
      if (now - lastActivity_ >= limits_.idle) {
        return "nothing received or sent for " + seconds(limits_.idle);
      }
      break;
  }
  return std::nullopt;
}
