/*
 * Reads and writes whole files through descriptors and turns errno values into message text. Both
 * loops repeat a call that a signal interrupted. readFile returns a finished message, while
 * writeAll returns the bare errno, leaving its caller to name the operation and the path.
 */
#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "system_text.hpp"

namespace tesselctl::files {
namespace fs = std::filesystem;

std::string errnoText(int error) {
  std::string text = std::strerror(error);
  // Lowers a lone leading capital: "No such file" becomes "no such file", but a text that starts
  // with two capitals, as an acronym does, stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string failure(std::string_view op, const fs::path& path, int error) {
  return std::string(op) + " " + pathText(path) + ": " + errnoText(error);
}

std::expected<std::string, std::string> readFile(const fs::path& file) {
  UniqueFd in = openForReading(file);
  if (!in.valid()) {
    return std::unexpected(failure("open", file, errno));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(failure("read", file, errno));
    }
    // Zero is the end of the file, so an empty file gives an empty string, not an error.
    if (n == 0) {
      break;
    }
    // A file larger than memory can hold (on 32-bit systems already at a
    // few GiB) is refused, not cut short.
    if (static_cast<size_t>(n) > content.max_size() - content.size()) {
      return std::unexpected(failure("read", file, EFBIG));
    }
    try {
      content.append(buffer, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      return std::unexpected(failure("read", file, EFBIG));
    }
  }
  return content;
}

std::expected<void, int> writeAll(int fd, std::span<const char> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Windows' write takes an unsigned int count; a chunk stays below that.
    const size_t chunk = std::min<size_t>(bytes.size() - done, size_t{1} << 30);
    const auto n = ::write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    // A write may take less than asked: if 4 of 10 bytes went out, the next call starts at offset
    // 4 with 6 left.
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace tesselctl::files
