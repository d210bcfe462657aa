// The POSIX calls behind files.hpp.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.hpp"

namespace tesselctl::files {
namespace fs = std::filesystem;

namespace {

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

UniqueFd openForReading(const fs::path& file) { return UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)); }

std::expected<void, int> giveNewFileMode(int fd, fs::perms mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode) & ~currentUmask()) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<void, int> syncToDisk(int fd) {
  if (::fsync(fd) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

// A rename on POSIX systems is not hindered by readers of the target.
std::expected<void, int> replaceFile(const fs::path& from, const fs::path& to, std::chrono::milliseconds) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<void, int> removeFile(const fs::path& file) {
  if (::unlink(file.c_str()) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> sortedEntryNames(const std::string& dir) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, CloseDir> handle(::opendir(dir.c_str()));
  if (!handle) {
    return std::unexpected("open " + dir + ": " + errnoText(errno));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return std::unexpected("readdirent " + dir + ": " + errnoText(errno));
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tesselctl::files
