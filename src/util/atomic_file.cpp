#include "atomic_file.hpp"

#include "files.hpp"
#include "system_text.hpp"
#include "temporary_files.hpp"

namespace tesselctl::files {
namespace fs = std::filesystem;

namespace {

bool targetExists(const fs::path& target) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(target, ignored));
}

// `target` is where the file is written, `shown` its path in the errors.
std::expected<void, std::string> writeVia(const fs::path& target, const fs::path& shown, std::string_view content,
                                          fs::perms mode) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto tmp = TemporaryFile::create(dir, "." + pathText(target.filename()) + ".tmp-");
  if (!tmp) {
    return std::unexpected(failure("open", shown, tmp.error()));
  }
  // A temporary file is made owner-only; give it the bits a new file gets.
  if (auto given = giveNewFileMode(tmp->fd(), mode); !given) {
    return std::unexpected(failure("chmod", shown, given.error()));
  }
  if (auto written = writeAll(tmp->fd(), content); !written) {
    return std::unexpected(failure("write", shown, written.error()));
  }
  // Flushed to disk before it takes the place of an existing file, so that a
  // power loss cannot swap the old content for an empty file. A new file is
  // not flushed: losing it loses nothing that was there, and a pull of many
  // new files would otherwise wait for the disk once per file.
  if (targetExists(target)) {
    if (auto synced = syncToDisk(tmp->fd()); !synced) {
      return std::unexpected(failure("write", shown, synced.error()));
    }
  }
  if (auto closed = tmp->close(); !closed) {
    return std::unexpected(failure("write", shown, closed.error()));
  }
  if (auto renamed = tmp->renameTo(target); !renamed) {
    return std::unexpected(failure("rename", shown, renamed.error()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> writeFileAtomically(const fs::path& target, std::string_view content, fs::perms mode) {
  return writeVia(target, target, content, mode);
}

std::expected<void, std::string> writeFileAtomically(const Folder& folder, const fs::path& name,
                                                     std::string_view content, fs::perms mode, const fs::path& shown) {
  return writeVia(folder.where() / name, shown, content, mode);
}

}  // namespace tesselctl::files
