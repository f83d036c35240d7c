// A one-line progress meter on standard error for transfers that take a while:
// bytes done, percent, rate and time left, redrawn in place and erased at the
// end, with one summary line after a transfer it was shown for. It draws only
// when its output is a terminal, so scripts and pipes never see it. While it has
// shown, a signal that ends the run leaves one line saying what was kept
// (transfer/interrupt_line.h).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/transfer_interface.h"
#include "transfer/interrupt_line.h"

class ProgressMeter final : public TransferObserver {
 public:
  using Clock = std::chrono::steady_clock;
  // One pass over the bytes of a run, with its word on the line: the input of
  // an upload read before it is sent ("checksum" when it is a file read again to
  // send it, "reading" when it is a stream copied aside as it is hashed), the
  // upload ("put"), the download ("get").
  enum class Pass { kInput, kUpload, kDownload };
  // How the line is redrawn: with the terminal's control sequences, or, where
  // TERM is unset or "dumb" (an editor's shell buffer, a serial console), with
  // carriage returns and blanks alone.
  enum class Screen { kControlSequences, kPlain };

  explicit ProgressMeter(int fd = 2);
  ProgressMeter(int fd, bool enabled, Screen screen, Clock::time_point start);
  ~ProgressMeter() override;
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // The time left is estimated for the whole run: a file's checksum pass counts
  // the upload of the same bytes that follows it.
  void start(Pass pass) { start(pass, Clock::now()); }
  void start(Pass pass, Clock::time_point now);

  void progress(std::uint64_t uploaded, std::uint64_t uploadTotal, std::uint64_t downloaded,
                std::uint64_t downloadTotal) override;

  // `total` is 0 when unknown.
  void update(std::uint64_t done, std::uint64_t total) { update(done, total, Clock::now()); }
  void update(std::uint64_t done, std::uint64_t total, Clock::time_point now);

  // Ends the pass: erases the line if one is drawn.
  void finish() { finish(Clock::now()); }
  void finish(Clock::time_point now);

  // Once the meter has shown, SIGINT, SIGTERM and SIGHUP print notes[*state]
  // until the meter is destroyed. Both must outlive the meter.
  void noteInterrupts(const InterruptNotes& notes, const volatile std::sig_atomic_t* state);
  // 0 while the input is read, 1 while the bytes travel, 2 once all have.
  const volatile std::sig_atomic_t* travel() const { return &travel_; }

  // After a transfer the meter was shown for: "received 200.0 MiB in 0:20,
  // 10.0 MiB/s" ("sent" for an upload) on its own line, over the last pass.
  void summarize();

 private:
  void draw(Clock::time_point now);
  std::string eraseText() const;
  void emit(std::string_view text);

  int fd_;
  bool enabled_;
  Screen screen_;
  Clock::time_point start_;
  Pass pass_ = Pass::kDownload;
  Clock::time_point passStart_;
  Clock::time_point passEnd_;
  bool running_ = false;
  std::uint64_t before_ = 0;  // bytes of the passes before this one
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  bool drawn_ = false;
  bool shown_ = false;
  std::size_t drawnWidth_ = 0;  // columns the plain line covers
  Clock::time_point lastDraw_;
  const InterruptNotes* notes_ = nullptr;
  const volatile std::sig_atomic_t* noteState_ = nullptr;
  volatile std::sig_atomic_t travel_ = 0;
};

// What one line of the meter shows. `rate` is of the pass, `secondsLeft` of the
// whole run, negative without an estimate.
struct ProgressFigures {
  std::string_view word;
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // 0 when unknown
  double rate = 0;
  double secondsLeft = -1;
};

// The meter's line for a terminal `columns` wide, never reaching its last column.
// At full width: "get  1.5 GiB / 2.0 GiB   75%  120.3 MiB/s  0:04 left"; narrower,
// the fields shrink and drop one by one, the rate before the time left, which
// always keeps its word ("get 75% 120 MiB/s 0:04 left", "get 75% 0:04 left",
// "get 75%"), down to the percentage alone, or nothing where even that does not
// fit. Without a known total only the bytes done and the rate.
std::string formatProgressLine(const ProgressFigures& figures, unsigned columns);
