/*
 * Reads the idle limit from the environment and watches one request's phases against the limits.
 * TimeLimitWatch keeps the current phase, when that phase began and when the byte count last
 * changed, and each check call updates these before it compares. Connecting is measured from the
 * watch's start, the tunnel and the handshake from their own phase start, and transferring from
 * the last activity.
 */
#include "http/time_limits.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

// A day: longer than any real silence worth waiting for, and far from overflow.
constexpr std::int64_t kMaxIdleSeconds = 86400;

std::string seconds(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  // Whole seconds print as "30 s", and anything else in milliseconds; for example, 1500 gives
  // "1500 ms".
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

}  // namespace

TimeLimits processTimeLimits() {
  TimeLimits limits;
  const char* text = std::getenv("ZELT_IDLE_TIMEOUT");
  if (text == nullptr) return limits;
  // A whole number, however large or small, is taken into the range; anything
  // else leaves the default. The program has no channel of its own to say so.
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return limits;
  }
  std::int64_t value = 0;
  for (const char digit : digits) {
    // Clamping at every digit keeps value at or below 86400, so value * 10 cannot overflow however
    // many digits follow.
    value = std::min<std::int64_t>(value * 10 + (digit - '0'), kMaxIdleSeconds);
  }
  // "-5" and "0" both give 1 s, "90" gives 90 s, and a 30-digit number gives 86400 s.
  limits.idle = std::chrono::seconds(negative ? 1 : std::max<std::int64_t>(value, 1));
  return limits;
}

TimeLimitWatch::TimeLimitWatch(const TimeLimits& limits, Clock::time_point start)
    : limits_(limits), start_(start), phaseStart_(start), lastActivity_(start) {}

std::optional<std::string> TimeLimitWatch::check(Clock::time_point now, Phase phase,
                                                 std::uint64_t bytesMoved) {
  // A phase change restarts both the phase clock and the idle clock, so time spent connecting or
  // handshaking never counts against the idle limit.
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
    case Phase::kConnecting:
      if (now - start_ >= limits_.connect) {
        return "connection not established within " + seconds(limits_.connect);
      }
      break;
    case Phase::kProxyTunnel:
      if (now - phaseStart_ >= limits_.proxyTunnel) {
        return "proxy tunnel not opened within " + seconds(limits_.proxyTunnel);
      }
      break;
    case Phase::kTlsHandshake:
      if (now - phaseStart_ >= limits_.tlsHandshake) {
        return "tls handshake not finished within " + seconds(limits_.tlsHandshake);
      }
      break;
    case Phase::kTransferring:
      if (now - lastActivity_ >= limits_.idle) {
        return "nothing received or sent for " + seconds(limits_.idle);
      }
      break;
  }
  return std::nullopt;
}
