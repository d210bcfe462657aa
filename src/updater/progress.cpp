#include "progress.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>

#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace tesselctl::updater {
namespace {

using namespace std::chrono_literals;

constexpr auto kRedrawInterval = 250ms;

// Back to the start of the line and erase it, in place: no line feed, so the
// scrollback keeps nothing of the progress.
constexpr std::string_view kClearLine = "\r\x1b[K";

// Rounded down, in integers only: received * 100 would overflow near the top
// of the range.
std::uint64_t percentOf(std::uint64_t received, std::uint64_t total) {
  if (received >= total) {
    return 100;
  }
  if (received <= std::numeric_limits<std::uint64_t>::max() / 100) {
    return received * 100 / total;
  }
  const std::uint64_t percent = received / (total / 100);
  return percent < 99 ? percent : 99;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;  // a progress line that cannot be shown is not worth failing a download for
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Whether `fd` shows the line: a terminal; on Windows a console (the C
// runtime calls the NUL device a terminal too) that reads the erase sequence,
// which the console session asks of it for the whole run (before Windows 10
// a console cannot, and the sequence would show as text).
bool showsTheLine(int fd) {
#if defined(_WIN32)
  const HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode) &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return ::isatty(fd) == 1;
#endif
}

}  // namespace

std::string byteText(std::uint64_t bytes) {
  static constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  // Up to 1023.95 of a unit prints as at most "1023.9"; from there on the
  // next unit is used, as "1024.0" would read as a slip.
  if (static_cast<double>(bytes) < 1023.95) {
    return std::to_string(bytes) + " B";
  }
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
  return text.data();
}

std::string progressText(std::uint64_t received, std::optional<std::uint64_t> total, std::chrono::nanoseconds elapsed) {
  std::string text = byteText(received);
  if (total) {
    text += " of " + byteText(*total) + " (" + std::to_string(percentOf(received, *total)) + "%)";
  }
  if (elapsed > std::chrono::nanoseconds::zero()) {
    const double perSecond = static_cast<double>(received) / std::chrono::duration<double>(elapsed).count();
    // Converting a double at or past 2^64 to an integer is undefined.
    const std::uint64_t rate =
        perSecond < 0x1p64 ? static_cast<std::uint64_t>(perSecond) : std::numeric_limits<std::uint64_t>::max();
    text += " at " + byteText(rate) + "/s";
  }
  return text;
}

ProgressLine::ProgressLine(int fd) : fd_(showsTheLine(fd) ? fd : -1), start_(Clock::now()), lastDraw_(start_) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::update(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (fd_ < 0) {
    return;
  }
  const auto now = Clock::now();
  if (now - lastDraw_ < kRedrawInterval) {
    return;
  }
  lastDraw_ = now;
  drawn_ = true;
  writeAll(fd_, std::string(kClearLine) + progressText(received, total, now - start_));
}

void ProgressLine::clear() {
  if (drawn_) {
    writeAll(fd_, kClearLine);
    drawn_ = false;
  }
}

}  // namespace tesselctl::updater
