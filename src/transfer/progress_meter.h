// A one-line progress meter on standard error for transfers that take a while:
// bytes done, percent, rate and time left, redrawn in place and erased at the end.
// It draws only when its output is a terminal, so scripts and pipes never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/transfer_interface.h"

class ProgressMeter final : public TransferObserver {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Direction { kUpload, kDownload };

  // `label` names the step on the line ("md5", "put", "get").
  ProgressMeter(std::string_view label, Direction direction, int fd = 2);
  ProgressMeter(std::string_view label, Direction direction, int fd, bool enabled,
                Clock::time_point start);
  ~ProgressMeter() override { finish(); }
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void progress(std::uint64_t uploaded, std::uint64_t uploadTotal, std::uint64_t downloaded,
                std::uint64_t downloadTotal) override;

  // `total` is 0 when unknown.
  void update(std::uint64_t done, std::uint64_t total) { update(done, total, Clock::now()); }
  void update(std::uint64_t done, std::uint64_t total, Clock::time_point now);

  // Erases the line if one was drawn; the meter stays quiet afterwards.
  void finish();

 private:
  void emit(std::string_view text);

  std::string label_;
  Direction direction_;
  int fd_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

// The meter's line for a terminal `columns` wide, never reaching its last column.
// At full width: "get  1.5 GiB / 2.0 GiB   75%  120.3 MiB/s  0:04 left"; narrower,
// the fields shrink and drop one by one ("get 75% 120 MiB/s 0:04", "get 75% 0:04"),
// down to the percentage alone, or nothing where even that does not fit.
// Without a known total only the bytes done and the rate.
std::string formatProgressLine(std::string_view label, std::uint64_t done, std::uint64_t total,
                               double seconds, unsigned columns);
