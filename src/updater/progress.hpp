// The progress of a long download, shown to a user who watches a terminal:
// one line on standard error, redrawn in place as the bytes arrive and gone
// again when the download ends. Nothing is shown when nobody watches (standard
// error is a file or a pipe), so logs and scripts see no control characters.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tesselctl::updater {

// A byte count as a person reads it: "1023 B", then KiB, MiB, GiB and TiB
// with one decimal. Never "1024.0 KiB": the next unit takes over before.
std::string byteText(std::uint64_t bytes);

// One progress line: "<received> of <total> (<percent>%) at <rate>/s". The
// total and percentage are left out when the total is unknown, the rate when
// no time has passed. The percentage is rounded down (100% only once all
// bytes are there) and never above 100.
std::string progressText(std::uint64_t received, std::optional<std::uint64_t> total, std::chrono::nanoseconds elapsed);

// Draws progressText on a terminal. The line is redrawn at most four times a
// second, and the first time only once a quarter of a second has passed, so a
// short download shows nothing at all.
class ProgressLine {
 public:
  // Draws on `fd` when it is a terminal; otherwise every call does nothing.
  // On Windows a terminal is a console that reads the erase sequence
  // (virtual-terminal processing, which the program's console session turns
  // on for the run where the console can); on any other console nothing is
  // drawn.
  explicit ProgressLine(int fd);
  // Clears the line, so whatever is printed next starts on a clean line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The download has come this far; redraws when it is time.
  void update(std::uint64_t received, std::optional<std::uint64_t> total);
  // Clears the line if one is drawn.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;

  int fd_;  // -1: not a terminal
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  bool drawn_ = false;
};

}  // namespace tesselctl::updater
