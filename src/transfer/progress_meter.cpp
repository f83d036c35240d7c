#include "transfer/progress_meter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// "m:ss" or "h:mm:ss".
std::string clockText(double seconds) {
  const auto whole = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
  }
  return text;
}

// Empty when there is no estimate worth showing.
std::string timeLeftText(double seconds) {
  if (!(seconds >= 0) || !(seconds < kLongestEstimate)) return "";
  return clockText(seconds) + " left";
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

// Terminals that take no control sequences, where one would show as garbage.
ProgressMeter::Screen screenOfTerminal() {
  const char* term = std::getenv("TERM");
  const bool plain = term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
  return plain ? ProgressMeter::Screen::kPlain : ProgressMeter::Screen::kControlSequences;
}

double secondsBetween(ProgressMeter::Clock::time_point from, ProgressMeter::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string formatProgressLine(const ProgressFigures& figures, unsigned columns) {
  const std::string_view label = figures.word;
  const auto done = static_cast<double>(figures.done);
  const std::string doneFull = bytesText(done, Form::kFull);
  const std::string doneShort = bytesText(done, Form::kCompact);
  const std::string rateFull = bytesText(figures.rate, Form::kFull) + "/s";
  const std::string rateShort = bytesText(figures.rate, Form::kCompact) + "/s";

  std::string layouts[6];
  if (figures.total > 0) {
    const auto total = static_cast<double>(figures.total);
    const int percent = static_cast<int>(std::min(done / total, 1.0) * 100);
    char percentFull[8];
    char percentShort[8];
    std::snprintf(percentFull, sizeof percentFull, "%3d%%", percent);
    std::snprintf(percentShort, sizeof percentShort, "%d%%", percent);
    const std::string left = timeLeftText(figures.secondsLeft);
    const std::string bytesFull = doneFull + " / " + bytesText(total, Form::kFull);
    const std::string bytesShort = doneShort + "/" + bytesText(total, Form::kCompact);
    layouts[0] = joined({label, bytesFull, percentFull, rateFull, left}, "  ");
    layouts[1] = joined({label, bytesShort, percentShort, rateShort, left}, " ");
    layouts[2] = joined({label, percentShort, rateShort, left}, " ");
    // A bare time could as well be the time spent: the rate goes first.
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

ProgressMeter::ProgressMeter(int fd)
    : ProgressMeter(fd, isatty(fd) == 1, screenOfTerminal(), Clock::now()) {}

ProgressMeter::ProgressMeter(int fd, bool enabled, Screen screen, Clock::time_point start)
    : fd_(fd), enabled_(enabled), screen_(screen), start_(start), passStart_(start) {}

ProgressMeter::~ProgressMeter() {
  finish();
  if (notes_ != nullptr) disarmInterruptLine();
}

void ProgressMeter::start(Pass pass, Clock::time_point now) {
  finish(now);
  before_ += done_;
  pass_ = pass;
  passStart_ = now;
  running_ = true;
  done_ = 0;
  total_ = 0;
  travel_ = pass == Pass::kInput ? 0 : 1;
}

void ProgressMeter::progress(std::uint64_t uploaded, std::uint64_t uploadTotal,
                             std::uint64_t downloaded, std::uint64_t downloadTotal) {
  if (pass_ == Pass::kDownload) {
    update(downloaded, downloadTotal);
  } else {
    update(uploaded, uploadTotal);
  }
}

void ProgressMeter::update(std::uint64_t done, std::uint64_t total, Clock::time_point now) {
  done_ = done;
  total_ = total;
  if (pass_ != Pass::kInput && total > 0 && done >= total) travel_ = 2;
  if (!enabled_ || now - start_ < kQuietPeriod) return;
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
  draw(now);
}

void ProgressMeter::draw(Clock::time_point now) {
  lastDraw_ = now;
  const double passSeconds = secondsBetween(passStart_, now);
  ProgressFigures figures;
  figures.word = pass_ == Pass::kDownload ? "get"
                 : pass_ == Pass::kUpload ? "put"
                 : total_ > 0             ? "checksum"
                                          : "reading";
  figures.done = done_;
  figures.total = total_;
  figures.rate = passSeconds > 0 ? static_cast<double>(done_) / passSeconds : 0;
  // The run's work: a file's checksum pass is followed by the upload of as many bytes.
  const std::uint64_t runTotal = total_ == 0             ? 0
                                 : pass_ == Pass::kInput ? 2 * total_
                                                         : before_ + total_;
  const std::uint64_t runDone = before_ + done_;
  const double runSeconds = secondsBetween(start_, now);
  if (runTotal > runDone && runDone > 0 && runSeconds > 0) {
    figures.secondsLeft =
        static_cast<double>(runTotal - runDone) * runSeconds / static_cast<double>(runDone);
  }

  // The width is read at every redraw, since the user may resize the window at any
  // time.
  const unsigned columns = terminalColumns(fd_);
  const std::string line = formatProgressLine(figures, columns);
  std::string text;
  if (screen_ == Screen::kControlSequences) {
    text = kErase;
    text += kWrapOff;
    text += line;
    text += kWrapOn;
    text += '\r';
  } else {
    // Blanks over what the last line left to the right of this one, within the
    // width: beyond it the terminal has cut or rewrapped the row already.
    const std::size_t covered =
        std::max(line.size(), std::min<std::size_t>(drawnWidth_, columns - 1));
    text = '\r' + line + std::string(covered - line.size(), ' ') + '\r';
    drawnWidth_ = covered;
  }
  if (!shown_ && notes_ != nullptr) armInterruptLine(fd_, *notes_, noteState_);
  shown_ = true;
  drawn_ = true;
  setInterruptErase(eraseText());
  emit(text);
}

// Erases the line and leaves the cursor where it starts.
std::string ProgressMeter::eraseText() const {
  if (screen_ == Screen::kControlSequences) return std::string(kErase);
  return '\r' + std::string(drawnWidth_, ' ') + '\r';
}

void ProgressMeter::finish(Clock::time_point now) {
  if (drawn_) emit(eraseText());
  setInterruptErase("");
  drawn_ = false;
  drawnWidth_ = 0;
  if (running_) passEnd_ = now;
  running_ = false;
}

void ProgressMeter::noteInterrupts(const InterruptNotes& notes,
                                   const volatile std::sig_atomic_t* state) {
  notes_ = &notes;
  noteState_ = state;
}

void ProgressMeter::summarize() {
  if (!shown_) return;
  finish();
  const double seconds = secondsBetween(passStart_, passEnd_);
  std::string line = pass_ == Pass::kDownload ? "received " : "sent ";
  line += bytesText(static_cast<double>(done_), Form::kFull);
  line += " in ";
  if (seconds < 60) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    line += text;
  } else {
    line += clockText(seconds);
  }
  if (seconds > 0)
    line += ", " + bytesText(static_cast<double>(done_) / seconds, Form::kFull) + "/s";
  emit(line + "\n");
}

void ProgressMeter::emit(std::string_view text) {
  // A meter that cannot be drawn is not worth failing a transfer for.
  (void)writeAll(fd_, text);
}
