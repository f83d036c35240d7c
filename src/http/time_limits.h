// The time limits of one request: 30 s to connect, 30 s for a proxy to respond
// CONNECT (it connects on our behalf), 10 s for a TLS handshake,
// and an idle limit (nothing received or sent for a while) instead of any limit
// on the whole exchange, so a slow but moving transfer never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct TimeLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // From the TCP connection to a proxy until its response to CONNECT, an https
  // proxy's own handshake included.
  std::chrono::milliseconds proxyTunnel{std::chrono::seconds(30)};
  std::chrono::milliseconds tlsHandshake{std::chrono::seconds(10)};
  std::chrono::milliseconds idle{std::chrono::seconds(300)};
};

// The limits of this process: the idle limit may be set in whole seconds by
// ZELT_IDLE_TIMEOUT (tests shorten it), taken into 1..86400; a value that is not
// a whole number is ignored.
TimeLimits processTimeLimits();

// Watches one request's progress against the limits.
class TimeLimitWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Phase { kConnecting, kProxyTunnel, kTlsHandshake, kTransferring };

  TimeLimitWatch(const TimeLimits& limits, Clock::time_point start);

  // Called whenever the request reports progress: its phase and the bytes it has
  // moved so far (any count that grows). Returns the cause once a limit is overrun.
  std::optional<std::string> check(Clock::time_point now, Phase phase, std::uint64_t bytesMoved);

 private:
  TimeLimits limits_;
  Clock::time_point start_;
  Phase phase_ = Phase::kConnecting;
  Clock::time_point phaseStart_;
  std::uint64_t bytesMoved_ = 0;
  Clock::time_point lastActivity_;
};
