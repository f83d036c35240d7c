#include "transfer/progress_meter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <limits>

namespace {

using std::chrono::milliseconds;

// Erases the row and everything below it, the cursor back where the line starts.
const std::string kErase = "\r\033[K\033[C\033[J\r";

// What a redraw writes: the line, with automatic wrapping off, after the erase.
std::string drawn(const std::string& line) {
  return kErase + "\033[?7l" + line + "\033[?7h\r";
}

// The figures of a single pass that took `seconds` so far, at a steady rate.
std::string lineFor(std::uint64_t done, std::uint64_t total, double seconds, unsigned columns) {
  ProgressFigures figures;
  figures.word = "get";
  figures.done = done;
  figures.total = total;
  figures.rate = static_cast<double>(done) / seconds;
  if (total > done && done > 0) {
    figures.secondsLeft = static_cast<double>(total - done) / figures.rate;
  }
  return formatProgressLine(figures, columns);
}

// A file standing in for standard error, and what the meter wrote into it.
class Output {
 public:
  Output() : file_(std::tmpfile()) {}
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  bool ready() const { return file_ != nullptr; }
  int fd() const { return fileno(file_); }
  std::string text() const {
    std::string text(4096, '\0');
    const ssize_t n = pread(fd(), text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }

 private:
  FILE* file_;
};

// A pseudo-terminal whose size the test sets; what is written to its terminal end
// is read back from the other end.
class Terminal {
 public:
  Terminal() {
    leader_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (leader_ < 0 || grantpt(leader_) != 0 || unlockpt(leader_) != 0) return;
    follower_ = open(ptsname(leader_), O_RDWR | O_NOCTTY);
    if (follower_ < 0) return;
    // Raw output: the line discipline must not turn "\n" into "\r\n" or the like.
    fcntl(leader_, F_SETFL, O_NONBLOCK);
  }
  ~Terminal() {
    if (follower_ >= 0) close(follower_);
    if (leader_ >= 0) close(leader_);
  }
  bool ready() const { return follower_ >= 0; }
  int fd() const { return follower_; }
  void resize(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ioctl(follower_, TIOCSWINSZ, &size);
  }
  std::string drain() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(leader_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  int leader_ = -1;
  int follower_ = -1;
};

}  // namespace

TEST(ProgressMeter, FieldsShrinkAndDropToFitTheWidth) {
  constexpr std::uint64_t kMiB = 1ull << 20;
  const struct {
    std::uint64_t done, total;
    double seconds;
    unsigned columns;
    const char* line;
  } cases[] = {
      {3ull << 29, 2ull << 30, 12.0, 120, "get  1.5 GiB / 2.0 GiB   75%  128.0 MiB/s  0:04 left"},
      {512, 2048, 2.0, 120, "get  512 B / 2.0 KiB   25%  256 B/s  0:06 left"},
      {10 * kMiB, 100 * kMiB, 10.0, 120, "get  10.0 MiB / 100.0 MiB   10%  1.0 MiB/s  1:30 left"},
      {kMiB, 8ull << 30, 1.0, 120, "get  1.0 MiB / 8.0 GiB    0%  1.0 MiB/s  2:16:31 left"},
      {2ull << 30, 2ull << 30, 4.0, 120, "get  2.0 GiB / 2.0 GiB  100%  512.0 MiB/s"},
      // The full line is 52 columns; the last column stays free.
      {3ull << 29, 2ull << 30, 12.0, 53, "get  1.5 GiB / 2.0 GiB   75%  128.0 MiB/s  0:04 left"},
      {3ull << 29, 2ull << 30, 12.0, 52, "get 1.5 GiB/2.0 GiB 75% 128 MiB/s 0:04 left"},
      {390 * kMiB, 1000 * kMiB, 12.5, 44, "get 390 MiB/1000 MiB 39% 31 MiB/s 0:20 left"},
      {390 * kMiB, 1000 * kMiB, 12.5, 43, "get 39% 31 MiB/s 0:20 left"},
      {kMiB, 8ull << 30, 1.0, 30, "get 0% 1.0 MiB/s 2:16:31 left"},
      // The rate goes before the time left loses its word.
      {390 * kMiB, 1000 * kMiB, 12.5, 26, "get 39% 0:20 left"},
      {390 * kMiB, 1000 * kMiB, 12.5, 20, "get 39% 0:20 left"},
      {390 * kMiB, 1000 * kMiB, 12.5, 17, "get 39%"},
      {390 * kMiB, 1000 * kMiB, 12.5, 12, "get 39%"},
      {390 * kMiB, 1000 * kMiB, 12.5, 5, "39%"},
      {390 * kMiB, 1000 * kMiB, 12.5, 4, "39%"},
      {390 * kMiB, 1000 * kMiB, 12.5, 3, ""},
      {0, 1000 * kMiB, 12.5, 1, ""},
      // Without a total: bytes done and the rate.
      {5 * kMiB, 0, 2.0, 120, "get  5.0 MiB  2.5 MiB/s"},
      {50 * kMiB, 0, 2.0, 23, "get 50 MiB 25 MiB/s"},
      {50 * kMiB, 0, 2.0, 19, "get 50 MiB"},
      {50 * kMiB, 0, 2.0, 10, "50 MiB"},
      {50 * kMiB, 0, 2.0, 6, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lineFor(c.done, c.total, c.seconds, c.columns), c.line) << c.columns << " columns";
  }
}

TEST(ProgressMeter, AnEstimateTooFarOffIsLeftOut) {
  constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(lineFor(1, kHuge, 1000.0, 120), "get  1 B / 16.0 EiB    0%  0 B/s");
  EXPECT_EQ(lineFor(1 << 20, 1ull << 62, 1.0, 120), "get  1.0 MiB / 4.0 EiB    0%  1.0 MiB/s");
  // Still shown up to ten thousand hours.
  EXPECT_EQ(lineFor(1, 36'000'000, 1.0, 120), "get  1 B / 34.3 MiB    0%  1 B/s  9999:59:59 left");
  // More done than announced stops at 100%.
  EXPECT_EQ(lineFor(kHuge, 1, 1.0, 12), "get 100%");
}

TEST(ProgressMeter, QuietForTheFirstSecondThenRedrawnInPlaceAndErased) {
  Output out;
  ASSERT_TRUE(out.ready());
  const auto start = ProgressMeter::Clock::now();
  {
    ProgressMeter meter(out.fd(), true, ProgressMeter::Screen::kControlSequences, start);
    meter.start(ProgressMeter::Pass::kUpload, start);
    meter.progress(100, 1000, 0, 0);
    meter.update(200, 1000, start + milliseconds(900));
    EXPECT_EQ(out.text(), "");
    meter.update(500, 1000, start + milliseconds(1000));
    meter.update(600, 1000, start + milliseconds(1100));  // too soon for a redraw
    meter.update(700, 1000, start + milliseconds(1400));
    // Not a terminal, so no width: the classic 80 columns.
    EXPECT_EQ(out.text(), drawn("put  500 B / 1000 B   50%  500 B/s  0:01 left") +
                              drawn("put  700 B / 1000 B   70%  500 B/s  0:01 left"));
  }
  EXPECT_EQ(out.text(), drawn("put  500 B / 1000 B   50%  500 B/s  0:01 left") +
                            drawn("put  700 B / 1000 B   70%  500 B/s  0:01 left") + kErase);
}

TEST(ProgressMeter, ReadsTheTerminalWidthAtEachRedraw) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ready());
  const auto start = ProgressMeter::Clock::now();
  ProgressMeter meter(terminal.fd(), true, ProgressMeter::Screen::kControlSequences, start);
  meter.start(ProgressMeter::Pass::kDownload, start);
  const struct {
    unsigned short columns;
    std::chrono::milliseconds at;
    const char* shown;
  } steps[] = {
      {120, milliseconds(12000), "get  1.5 GiB / 2.0 GiB   75%  128.0 MiB/s  0:04 left"},
      {40, milliseconds(12000) * 2, "get 75% 64 MiB/s 0:08 left"},
      {20, milliseconds(12000) * 3, "get 75% 0:12 left"},
      {4, milliseconds(12000) * 4, "75%"},
      {0, milliseconds(12000) * 5, "get  1.5 GiB / 2.0 GiB   75%  25.6 MiB/s  0:20 left"},
  };
  for (const auto& step : steps) {
    terminal.resize(step.columns);  // 0: a terminal that does not know its size
    meter.update(3ull << 29, 2ull << 30, start + step.at);
    EXPECT_EQ(terminal.drain(), drawn(step.shown)) << step.columns << " columns";
  }
  meter.finish();
  EXPECT_EQ(terminal.drain(), kErase);
}

TEST(ProgressMeter, SilentWhenNotATerminalOrTooQuick) {
  Output out;
  ASSERT_TRUE(out.ready());
  const auto start = ProgressMeter::Clock::now();
  {
    ProgressMeter notTerminal(out.fd());
    notTerminal.start(ProgressMeter::Pass::kDownload, start);
    notTerminal.update(1, 2, start + std::chrono::seconds(5));
    notTerminal.summarize();
    ProgressMeter quick(out.fd(), true, ProgressMeter::Screen::kControlSequences, start);
    quick.start(ProgressMeter::Pass::kDownload, start);
    quick.update(1, 2, start + milliseconds(500));
    quick.summarize();
  }
  EXPECT_EQ(out.text(), "");
}

TEST(ProgressMeter, APlainTerminalGetsCarriageReturnsAndBlanksOnly) {
  Output out;
  ASSERT_TRUE(out.ready());
  const auto start = ProgressMeter::Clock::now();
  {
    ProgressMeter meter(out.fd(), true, ProgressMeter::Screen::kPlain, start);
    meter.start(ProgressMeter::Pass::kDownload, start);
    meter.update(500, 1000, start + milliseconds(1000));
    meter.update(0, 0, start + milliseconds(2000));  // a shorter line: blanks cover the rest
    meter.finish();
  }
  const std::string first = "get  500 B / 1000 B   50%  500 B/s  0:01 left";
  const std::string second = "get  0 B  0 B/s";
  const std::string blanks(first.size() - second.size(), ' ');
  EXPECT_EQ(out.text(), "\r" + first + "\r" + "\r" + second + blanks + "\r" + "\r" +
                            std::string(first.size(), ' ') + "\r");
}

TEST(ProgressMeter, OneEstimateForTheChecksumAndTheUploadThatFollows) {
  Output out;
  ASSERT_TRUE(out.ready());
  const auto start = ProgressMeter::Clock::now();
  ProgressMeter meter(out.fd(), true, ProgressMeter::Screen::kPlain, start);
  meter.start(ProgressMeter::Pass::kInput, start);
  // Half the file hashed in 1 s: 1.5 of its size to go over both passes.
  meter.update(500, 1000, start + milliseconds(1000));
  meter.update(1000, 1000, start + milliseconds(1500));
  meter.start(ProgressMeter::Pass::kUpload, start + milliseconds(1500));
  // 1500 of 2000 bytes of the run in 2.5 s.
  meter.update(500, 1000, start + milliseconds(2500));
  meter.finish();
  // A stream read aside has no size to go by.
  meter.start(ProgressMeter::Pass::kInput, start + milliseconds(3000));
  meter.update(2048, 0, start + milliseconds(4000));
  const std::string text = out.text();
  for (const char* line :
       {"\rchecksum  500 B / 1000 B   50%  500 B/s  0:03 left",
        "\rput  500 B / 1000 B   50%  500 B/s  0:01 left", "\rreading  2.0 KiB  2.0 KiB/s"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
}

TEST(ProgressMeter, ASummaryOnlyAfterATransferItWasShownFor) {
  Output out;
  ASSERT_TRUE(out.ready());
  const auto start = ProgressMeter::Clock::now();
  ProgressMeter meter(out.fd(), true, ProgressMeter::Screen::kPlain, start);
  meter.start(ProgressMeter::Pass::kUpload, start);
  meter.update(3 << 20, 3 << 20, start + milliseconds(1500));
  meter.finish(start + milliseconds(1500));
  meter.summarize();
  const std::string text = out.text();
  EXPECT_EQ(text.substr(text.rfind('\r') + 1), "sent 3.0 MiB in 1.5 s, 2.0 MiB/s\n");

  ProgressMeter minutes(out.fd(), true, ProgressMeter::Screen::kPlain, start);
  minutes.start(ProgressMeter::Pass::kDownload, start);
  minutes.update(600 << 20, 0, start + std::chrono::seconds(75));
  minutes.finish(start + std::chrono::seconds(75));
  minutes.summarize();
  const std::string more = out.text();
  EXPECT_EQ(more.substr(more.rfind('\r') + 1), "received 600.0 MiB in 1:15, 8.0 MiB/s\n");
}

// A run that showed the meter and is ended by a signal: in a child, which must
// die of that very signal after erasing the row and printing the chosen note.
TEST(ProgressMeter, ASignalErasesTheRowSaysWhatWasKeptAndStillEndsTheRun) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    Output out;
    ASSERT_TRUE(out.ready());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      static const InterruptNotes notes{"kept nothing\n", "kept part\n", "kept all\n"};
      static volatile std::sig_atomic_t state = 1;
      const auto start = ProgressMeter::Clock::now();
      ProgressMeter meter(out.fd(), true, ProgressMeter::Screen::kPlain, start);
      meter.noteInterrupts(notes, &state);
      meter.start(ProgressMeter::Pass::kDownload, start);
      meter.update(2048, 0, start + std::chrono::seconds(2));
      raise(signal);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(out.text(), "\rget  2.0 KiB  1.0 KiB/s\r\r" + std::string(23, ' ') + "\rkept part\n")
        << signal;
  }
}
