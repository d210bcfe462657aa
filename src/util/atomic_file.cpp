#include "atomic_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files.hpp"
#include "system_text.hpp"
#include "temporary_files.hpp"

namespace tesselctl::files {
namespace fs = std::filesystem;

namespace {

#if !defined(_WIN32)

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

#endif

bool targetExists(const fs::path& target) {
#if defined(_WIN32)
  std::error_code ignored;
  return fs::exists(fs::symlink_status(target, ignored));
#else
  struct stat existing {};
  return ::lstat(target.c_str(), &existing) == 0;
#endif
}

}  // namespace

std::expected<void, std::string> writeFileAtomically(const fs::path& target, std::string_view content,
                                                     [[maybe_unused]] fs::perms mode) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto tmp = TemporaryFile::create(dir, "." + pathText(target.filename()) + ".tmp-");
  if (!tmp) {
    return std::unexpected(failure("open", target, tmp.error()));
  }
#if !defined(_WIN32)
  // mkstemp creates 0600; give the file the bits that open(2) would have.
  if (::fchmod(tmp->fd(), static_cast<mode_t>(mode) & ~currentUmask()) != 0) {
    return std::unexpected(failure("chmod", target, errno));
  }
#endif
  if (auto written = writeAll(tmp->fd(), content); !written) {
    return std::unexpected(failure("write", target, written.error()));
  }
  // Flushed to disk before it takes the place of an existing file, so that a
  // power loss cannot swap the old content for an empty file. A new file is
  // not flushed: losing it loses nothing that was there, and a pull of many
  // new files would otherwise wait for the disk once per file.
  if (targetExists(target)) {
    if (auto synced = syncToDisk(tmp->fd()); !synced) {
      return std::unexpected(failure("write", target, synced.error()));
    }
  }
  if (auto closed = tmp->close(); !closed) {
    return std::unexpected(failure("write", target, closed.error()));
  }
  if (auto renamed = tmp->renameTo(target); !renamed) {
    return std::unexpected(failure("rename", target, renamed.error()));
  }
  return {};
}

}  // namespace tesselctl::files
