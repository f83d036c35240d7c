#include "transfer/progress_meter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// A meter for a transfer that ends within this time would only flicker.
constexpr auto kQuietPeriod = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

void appendBytes(std::string& out, double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  out += text;
}

void appendDuration(std::string& out, double seconds) {
  auto total = static_cast<unsigned long long>(seconds + 0.5);
  char text[40];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
  }
  out += text;
}

}  // namespace

std::string formatProgressLine(std::string_view label, std::uint64_t done, std::uint64_t total,
                               double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line(label);
  line += "  ";
  appendBytes(line, static_cast<double>(done));
  if (total > 0) {
    line += " / ";
    appendBytes(line, static_cast<double>(total));
    char percent[16];
    std::snprintf(percent, sizeof percent, "  %3d%%",
                  static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(total)));
    line += percent;
  }
  line += "  ";
  appendBytes(line, rate);
  line += "/s";
  if (total > 0 && rate > 0 && done < total) {
    line += "  ";
    appendDuration(line, static_cast<double>(total - done) / rate);
    line += " left";
  }
  return line;
}

ProgressMeter::ProgressMeter(std::string_view label, Direction direction, int fd)
    : ProgressMeter(label, direction, fd, isatty(fd) == 1, Clock::now()) {}

ProgressMeter::ProgressMeter(std::string_view label, Direction direction, int fd, bool enabled,
                             Clock::time_point start)
    : label_(label), direction_(direction), fd_(fd), enabled_(enabled), start_(start) {}

void ProgressMeter::progress(std::uint64_t uploaded, std::uint64_t uploadTotal,
                             std::uint64_t downloaded, std::uint64_t downloadTotal) {
  if (direction_ == Direction::kUpload) {
    update(uploaded, uploadTotal);
  } else {
    update(downloaded, downloadTotal);
  }
}

void ProgressMeter::update(std::uint64_t done, std::uint64_t total, Clock::time_point now) {
  if (!enabled_ || now - start_ < kQuietPeriod) return;
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // "\r" returns to the start of the line and "\033[K" clears what a longer
  // previous line left behind.
  emit("\r" + formatProgressLine(label_, done, total, seconds) + "\033[K");
  drawn_ = true;
}

void ProgressMeter::finish() {
  if (drawn_) emit("\r\033[K");
  drawn_ = false;
  enabled_ = false;
}

void ProgressMeter::emit(std::string_view text) {
  // A meter that cannot be drawn is not worth failing a transfer for.
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
