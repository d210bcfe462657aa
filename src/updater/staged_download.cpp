#include "staged_download.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "progress.hpp"
#include "sha256.hpp"
#include "util/files.hpp"
#include "util/http_client.hpp"
#include "util/temporary_files.hpp"

namespace tesselctl::updater {
namespace {

bool writeAll(int fd, std::span<const char> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<StagedDownload, StageError> StagedDownload::fetch(const std::string& url,
                                                                const std::filesystem::path& dir,
                                                                const std::string& stem) {
  // Hidden, and removed on every way out, Ctrl-C and a closed terminal included.
  const std::string prefix = "." + stem + ".download-";
  auto file = files::TemporaryFile::create(dir, prefix);
  if (!file) {
    return std::unexpected(
        StageError{StageFailure::CreateFile, files::failure("open", dir / (prefix + "XXXXXX"), file.error())});
  }
  const std::filesystem::path& path = file->path();

  Sha256 hash;
  bool bodyStarted = false;
  std::string writeError;
  ProgressLine progress(STDERR_FILENO);
  auto status = http::getStreaming(
      url,
      [&](std::span<const char> chunk) {
        bodyStarted = true;
        if (!writeAll(file->fd(), chunk)) {
          writeError = files::failure("write", path, errno);
          return false;
        }
        hash.update(chunk);
        return true;
      },
      [&progress](std::uint64_t received, std::optional<std::uint64_t> total) { progress.update(received, total); });
  // Gone before the caller prints what became of the download.
  progress.clear();
  if (!writeError.empty()) {
    return std::unexpected(StageError{StageFailure::Transfer, writeError});
  }
  if (!status) {
    return std::unexpected(StageError{bodyStarted ? StageFailure::Transfer : StageFailure::Connect, status.error()});
  }
  // On disk before it can replace anything, and executable from the moment it is in place.
  if (::fsync(file->fd()) != 0 || ::fchmod(file->fd(), 0744) != 0) {
    return std::unexpected(StageError{StageFailure::Transfer, files::failure("write", path, errno)});
  }
  if (auto closed = file->close(); !closed) {
    return std::unexpected(StageError{StageFailure::Transfer, files::failure("close", path, closed.error())});
  }
  return StagedDownload(std::move(*file), *status, hash.hexDigest());
}

StagedDownload::StagedDownload(files::TemporaryFile file, long status, std::string digest)
    : file_(std::move(file)), status_(status), digest_(std::move(digest)) {}

std::expected<void, std::string> StagedDownload::moveTo(const std::filesystem::path& target) {
  const std::filesystem::path from = file_.path();
  if (auto renamed = file_.renameTo(target); !renamed) {
    return std::unexpected("rename " + from.string() + " " + target.string() + ": " + files::errnoText(renamed.error()));
  }
  return {};
}

}  // namespace tesselctl::updater
