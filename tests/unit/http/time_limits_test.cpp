#include "http/time_limits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "../environment_override.h"

using namespace std::chrono_literals;
using Phase = TimeLimitWatch::Phase;

TEST(TimeLimits, EachPhaseHasItsLimit) {
  const auto start = TimeLimitWatch::Clock::time_point{} + 1h;
  const TimeLimits limits;  // 30 s, 10 s, 300 s

  TimeLimitWatch connecting(limits, start);
  EXPECT_FALSE(connecting.check(start + 29s, Phase::kConnecting, 0));
  EXPECT_EQ(connecting.check(start + 30s, Phase::kConnecting, 0),
            "connection not established within 30 s");

  // The handshake counts from its own start.
  TimeLimitWatch handshake(limits, start);
  EXPECT_FALSE(handshake.check(start + 25s, Phase::kTlsHandshake, 0));
  EXPECT_FALSE(handshake.check(start + 34s, Phase::kTlsHandshake, 0));
  EXPECT_EQ(handshake.check(start + 35s, Phase::kTlsHandshake, 0),
            "tls handshake not finished within 10 s");

  // So does the wait for a proxy's tunnel, and bytes moving do not extend it.
  TimeLimitWatch tunnel(limits, start);
  EXPECT_FALSE(tunnel.check(start + 20s, Phase::kProxyTunnel, 0));
  EXPECT_FALSE(tunnel.check(start + 49s, Phase::kProxyTunnel, 100));
  EXPECT_EQ(tunnel.check(start + 50s, Phase::kProxyTunnel, 200),
            "proxy tunnel not opened within 30 s");

  // Moving bytes, however slowly, keeps a transfer alive; silence ends it.
  TimeLimitWatch transfer(limits, start);
  EXPECT_FALSE(transfer.check(start + 1s, Phase::kTransferring, 0));
  for (int minute = 1; minute <= 60; ++minute) {
    EXPECT_FALSE(transfer.check(start + 1s + minute * 1min, Phase::kTransferring, minute));
  }
  EXPECT_FALSE(transfer.check(start + 1s + 60min + 299s, Phase::kTransferring, 60));
  EXPECT_EQ(transfer.check(start + 1s + 60min + 300s, Phase::kTransferring, 60),
            "nothing received or sent for 300 s");
}

TEST(TimeLimits, IdleLimitCanBeSetByTheEnvironmentWithinADay) {
  const struct {
    const char* text;
    std::chrono::seconds idle;
  } cases[] = {
      {"2", 2s},
      {"+7", 7s},
      {"86400", 86400s},
      // Whole numbers outside the range are taken to its nearer end.
      {"86401", 86400s},
      {"9223372036854775807", 86400s},
      {"99999999999999999999999999", 86400s},
      {"0", 1s},
      {"-5", 1s},
      {"-9223372036854775808", 1s},
      // Anything else leaves the default.
      {"", 300s},
      {"soon", 300s},
      {"2s", 300s},
      {" 2", 300s},
      {"1.5", 300s},
      {"-", 300s},
  };
  for (const auto& c : cases) {
    const EnvironmentOverride idle("ZELT_IDLE_TIMEOUT", c.text);
    EXPECT_EQ(processTimeLimits().idle, c.idle) << '"' << c.text << '"';
  }
  // The longest limit still reads as seconds in the failure line.
  const TimeLimits limits = [] {
    const EnvironmentOverride idle("ZELT_IDLE_TIMEOUT", "9223372036854775807");
    return processTimeLimits();
  }();
  const EnvironmentOverride unset("ZELT_IDLE_TIMEOUT", std::nullopt);
  EXPECT_EQ(processTimeLimits().idle, 300s);
  EXPECT_EQ(processTimeLimits().connect, 30s);
  EXPECT_EQ(processTimeLimits().tlsHandshake, 10s);
  EXPECT_EQ(processTimeLimits().proxyTunnel, 30s);
  const auto start = TimeLimitWatch::Clock::now();
  TimeLimitWatch transfer(limits, start);
  EXPECT_FALSE(transfer.check(start, Phase::kTransferring, 0));
  EXPECT_EQ(transfer.check(start + 86400s, Phase::kTransferring, 0),
            "nothing received or sent for 86400 s");
}
