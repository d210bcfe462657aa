#include "files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "unique_fd.hpp"

namespace tesselctl::files {
namespace fs = std::filesystem;

std::string errnoText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string failure(std::string_view op, const fs::path& path, int error) {
  return std::string(op) + " " + path.string() + ": " + errnoText(error);
}

std::expected<void, std::string> createDirectories(const fs::path& dir, fs::perms mode) {
  if (dir.empty()) {
    return {};
  }
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(failure("mkdir", current, ENOTDIR));
      }
      continue;
    }
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return std::unexpected(failure("mkdir", current, errno));
    }
  }
  return {};
}

std::expected<std::string, std::string> readFile(const fs::path& file) {
  UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    return std::unexpected(failure("open", file, errno));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(failure("read", file, errno));
    }
    if (n == 0) {
      break;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace tesselctl::files
