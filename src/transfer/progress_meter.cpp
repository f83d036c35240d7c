#include "transfer/progress_meter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "os/file_io.h"

namespace {

// A meter for a transfer that ends within this time would only flicker.
constexpr auto kQuietPeriod = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
// A terminal that does not tell its size is taken to be as wide as the classic one.
constexpr unsigned kDefaultColumns = 80;
// An estimate beyond this (a stalled transfer, a huge announced length) says
// nothing a user can act on, and would not fit the clock's fields.
constexpr double kLongestEstimate = 10000.0 * 3600;

// Erases the meter and leaves the cursor where its line starts. The cursor rests
// there between redraws too: a terminal that rewraps its lines when narrowed turns
// the drawn line into several rows and keeps the cursor at the start of the first,
// so erasing to the end of the screen removes all of them, and a terminal that
// cuts lines instead loses nothing above the meter either. The screen is erased
// from the second column on ("\033[C\033[J"), after the row itself ("\033[K"):
// some terminals push the whole screen into the scrollback when it is erased from
// its first position, which would keep the meter there.
constexpr std::string_view kErase = "\r\033[K\033[C\033[J\r";
// The width read may already be stale when the line arrives (a terminal can
// narrow before it tells the program), so the line is drawn with automatic
// wrapping off: too long, it is cut at the edge instead of starting a row that
// the next redraw would not reach.
constexpr std::string_view kWrapOff = "\033[?7l";
constexpr std::string_view kWrapOn = "\033[?7h";

enum class Form { kFull, kCompact };

// Full form "128.0 MiB", compact "128 MiB" (one decimal below 10 of a unit).
std::string bytesText(double bytes, Form form) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  const bool decimal = unit > 0 && (form == Form::kFull || bytes < 9.95);
  char text[48];
  std::snprintf(text, sizeof text, decimal ? "%.1f %s" : "%.0f %s", bytes, kUnits[unit]);
  return text;
}

// "m:ss" or "h:mm:ss"; empty when there is no estimate worth showing.
std::string timeLeftText(std::uint64_t done, std::uint64_t total, double rate) {
  if (total == 0 || done >= total || !(rate > 0)) return "";
  const double seconds = static_cast<double>(total - done) / rate;
  if (!(seconds < kLongestEstimate)) return "";
  const auto whole = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
  }
  return text;
}

std::string joined(std::initializer_list<std::string_view> fields, std::string_view gap) {
  std::string line;
  for (const std::string_view field : fields) {
    if (field.empty()) continue;
    if (!line.empty()) line += gap;
    line += field;
  }
  return line;
}

unsigned terminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

}  // namespace

std::string formatProgressLine(std::string_view label, std::uint64_t done, std::uint64_t total,
                               double seconds, unsigned columns) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const std::string doneFull = bytesText(static_cast<double>(done), Form::kFull);
  const std::string doneShort = bytesText(static_cast<double>(done), Form::kCompact);
  const std::string rateFull = bytesText(rate, Form::kFull) + "/s";
  const std::string rateShort = bytesText(rate, Form::kCompact) + "/s";

  std::string layouts[6];
  if (total > 0) {
    const double fraction = std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
    const int percent = static_cast<int>(fraction * 100);
    char percentFull[8];
    char percentShort[8];
    std::snprintf(percentFull, sizeof percentFull, "%3d%%", percent);
    std::snprintf(percentShort, sizeof percentShort, "%d%%", percent);
    const std::string left = timeLeftText(done, total, rate);
    const std::string leftFull = left.empty() ? "" : left + " left";
    const std::string bytesFull =
        doneFull + " / " + bytesText(static_cast<double>(total), Form::kFull);
    const std::string bytesShort =
        doneShort + "/" + bytesText(static_cast<double>(total), Form::kCompact);
    layouts[0] = joined({label, bytesFull, percentFull, rateFull, leftFull}, "  ");
    layouts[1] = joined({label, bytesShort, percentShort, rateShort, left}, " ");
    layouts[2] = joined({label, percentShort, rateShort, left}, " ");
    layouts[3] = joined({label, percentShort, left}, " ");
    layouts[4] = joined({label, percentShort}, " ");
    layouts[5] = percentShort;
  } else {
    layouts[0] = joined({label, doneFull, rateFull}, "  ");
    layouts[1] = joined({label, doneShort, rateShort}, " ");
    layouts[2] = joined({label, doneShort}, " ");
    layouts[3] = doneShort;
  }
  // Text in the last column would leave some terminals about to wrap, and the
  // next redraw would start a new row.
  for (std::string& layout : layouts) {
    if (layout.size() < columns) return std::move(layout);
  }
  return "";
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
  // The width is read at every redraw, since the user may resize the window at any
  // time.
  std::string text(kErase);
  text += kWrapOff;
  text += formatProgressLine(label_, done, total, seconds, terminalColumns(fd_));
  text += kWrapOn;
  text += '\r';
  emit(text);
  drawn_ = true;
}

void ProgressMeter::finish() {
  if (drawn_) emit(kErase);
  drawn_ = false;
  enabled_ = false;
}

void ProgressMeter::emit(std::string_view text) {
  // A meter that cannot be drawn is not worth failing a transfer for.
  (void)writeAll(fd_, text);
}
