#include "transfer/progress_meter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace {

using std::chrono::milliseconds;

std::string contentsOf(FILE* file) {
  std::string text(4096, '\0');
  const ssize_t n = pread(fileno(file), text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

}  // namespace

TEST(ProgressMeter, LineShowsBytesPercentRateAndTimeLeft) {
  const struct {
    std::uint64_t done, total;
    double seconds;
    const char* line;
  } cases[] = {
      {3ull << 29, 2ull << 30, 12.0, "get  1.5 GiB / 2.0 GiB   75%  128.0 MiB/s  0:04 left"},
      {512, 2048, 2.0, "get  512 B / 2.0 KiB   25%  256 B/s  0:06 left"},
      {10ull << 20, 100ull << 20, 10.0, "get  10.0 MiB / 100.0 MiB   10%  1.0 MiB/s  1:30 left"},
      {1ull << 20, 8ull << 30, 1.0, "get  1.0 MiB / 8.0 GiB    0%  1.0 MiB/s  2:16:31 left"},
      {5ull << 20, 0, 2.0, "get  5.0 MiB  2.5 MiB/s"},
      {2ull << 30, 2ull << 30, 4.0, "get  2.0 GiB / 2.0 GiB  100%  512.0 MiB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatProgressLine("get", c.done, c.total, c.seconds), c.line);
  }
}

TEST(ProgressMeter, QuietForTheFirstSecondThenRedrawnInPlaceAndErased) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const auto start = ProgressMeter::Clock::now();
  {
    ProgressMeter meter("put", ProgressMeter::Direction::kUpload, fileno(out), true, start);
    meter.progress(100, 1000, 0, 0);
    meter.update(200, 1000, start + milliseconds(900));
    EXPECT_EQ(contentsOf(out), "");
    meter.update(500, 1000, start + milliseconds(1000));
    meter.update(600, 1000, start + milliseconds(1100));  // too soon for a redraw
    meter.update(700, 1000, start + milliseconds(1400));
    EXPECT_EQ(contentsOf(out),
              "\rput  500 B / 1000 B   50%  500 B/s  0:01 left\033[K"
              "\rput  700 B / 1000 B   70%  500 B/s  0:01 left\033[K");
  }
  EXPECT_TRUE(contentsOf(out).ends_with("left\033[K\r\033[K"));
  std::fclose(out);
}

TEST(ProgressMeter, SilentWhenNotATerminalOrTooQuick) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const auto start = ProgressMeter::Clock::now();
  {
    ProgressMeter notTerminal("get", ProgressMeter::Direction::kDownload, fileno(out));
    notTerminal.update(1, 2, start + std::chrono::seconds(5));
    ProgressMeter quick("get", ProgressMeter::Direction::kDownload, fileno(out), true, start);
    quick.update(1, 2, start + milliseconds(500));
  }
  EXPECT_EQ(contentsOf(out), "");
  std::fclose(out);
}
