// The POSIX calls behind files.hpp.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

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

struct Folder::Held {
  UniqueFd fd;
};

Folder::Folder(std::unique_ptr<Held> held, fs::path where) : held_(std::move(held)), where_(std::move(where)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder::~Folder() = default;

namespace {

// The most ".." steps taken to find the root above a folder a link led to.
constexpr int kMaxDepth = 4096;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder open as `fd` lies at or below the folder `root`,
// walking up through ".." (which follows no link: the real parent).
std::expected<bool, int> liesInside(int fd, const struct stat& root) {
  UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) {
    return std::unexpected(errno);
  }
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    struct stat here {};
    if (::fstat(current.get(), &here) != 0) {
      return std::unexpected(errno);
    }
    if (sameFile(here, root)) {
      return true;
    }
    UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
      return std::unexpected(errno);
    }
    struct stat above {};
    if (::fstat(parent.get(), &above) != 0) {
      return std::unexpected(errno);
    }
    if (sameFile(above, here)) {
      return false;  // the file system's root, and the root was not met
    }
    current = std::move(parent);
  }
  return false;
}

}  // namespace

struct FolderOpener {
  static Folder make(UniqueFd fd) {
    auto held = std::make_unique<Folder::Held>();
    // The descriptor's own entry reaches exactly the folder it holds, for
    // every call that takes a path (the making of a temporary, a rename, the
    // interruption handler's unlink).
    fs::path where = "/proc/self/fd/" + std::to_string(fd.get());
    held->fd = std::move(fd);
    return Folder(std::move(held), std::move(where));
  }
};

std::expected<Folder, FolderFailure> openFolderInside(const fs::path& root, const fs::path& relative, fs::perms mode) {
  using Kind = FolderFailure::Kind;
  UniqueFd current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat rootStat {};
  if (!current.valid() || ::fstat(current.get(), &rootStat) != 0) {
    return std::unexpected(FolderFailure{Kind::System, root, errno});
  }
  fs::path at = root;
  for (const auto& part : relative) {
    const std::string element = part.string();
    if (element.empty() || element == ".") {
      continue;
    }
    at /= part;
    if (element == ".." || part.has_root_directory()) {
      return std::unexpected(FolderFailure{Kind::System, at, EINVAL});
    }
    constexpr int kNoFollow = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(::openat(current.get(), element.c_str(), kNoFollow));
    if (!next.valid() && errno == ENOENT) {
      if (::mkdirat(current.get(), element.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return std::unexpected(FolderFailure{Kind::System, at, errno});
      }
      next.reset(::openat(current.get(), element.c_str(), kNoFollow));
    }
    if (!next.valid()) {
      const int error = errno;
      struct stat entry {};
      const bool link = (error == ELOOP || error == ENOTDIR) &&
                        ::fstatat(current.get(), element.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(entry.st_mode);
      if (!link) {
        return std::unexpected(FolderFailure{Kind::System, at, error});
      }
      // A link: followed, then judged by the folder it opened, which is
      // the one used from here on whatever the link says later.
      next.reset(::openat(current.get(), element.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!next.valid()) {
        return std::unexpected(FolderFailure{Kind::System, at, errno});
      }
      const auto inside = liesInside(next.get(), rootStat);
      if (!inside) {
        return std::unexpected(FolderFailure{Kind::System, at, inside.error()});
      }
      if (!*inside) {
        return std::unexpected(FolderFailure{Kind::LeavesRoot, at, 0});
      }
    }
    current = std::move(next);
  }
  return FolderOpener::make(std::move(current));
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
