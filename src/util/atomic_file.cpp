#include "atomic_file.hpp"

#include "unique_fd.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesselctl::files {
namespace fs = std::filesystem;

std::string errnoText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

namespace {

std::string failure(std::string_view op, const fs::path& path, int error) {
  return std::string(op) + " " + path.string() + ": " + errnoText(error);
}

// The umask, learnt without changing it while threads may run: setting it
// for a moment would give a file another thread creates in that moment the
// wrong bits. Linux tells it in the process status; elsewhere it is set and
// restored once while the program starts, before any thread exists.
const mode_t kStartUmask = [] {
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}();

mode_t currentUmask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Umask:")) {
        return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      }
    }
    return kStartUmask;
  }();
  return mask;
}

}  // namespace

std::expected<void, std::string> writeFileAtomically(const fs::path& target, std::string_view content,
                                                     fs::perms mode) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  UniqueFd tmp(::mkstemp(name.data()));
  if (!tmp.valid()) {
    return std::unexpected(failure("open", target, errno));
  }
  const fs::path tmpPath(name.data());
  auto fail = [&](std::string_view op, int error) -> std::expected<void, std::string> {
    ::unlink(tmpPath.c_str());
    return std::unexpected(failure(op, target, error));
  };

  // mkstemp creates 0600; give the file the bits that open(2) would have.
  if (::fchmod(tmp.get(), static_cast<mode_t>(mode) & ~currentUmask()) != 0) {
    return fail("chmod", errno);
  }
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(tmp.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail("write", errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Flushed to disk before it takes the place of an existing file, so that a
  // power loss cannot swap the old content for an empty file. A new file is
  // not flushed: losing it loses nothing that was there, and a pull of many
  // new files would otherwise wait for the disk once per file.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && ::fsync(tmp.get()) != 0) {
    return fail("write", errno);
  }
  if (::close(tmp.release()) != 0) {
    return fail("write", errno);
  }
  if (::rename(tmpPath.c_str(), target.c_str()) != 0) {
    return fail("rename", errno);
  }
  return {};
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
