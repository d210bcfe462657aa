/*
 * Streams a response body into a hidden temporary file, hashing and counting the same bytes that
 * it writes, and hands the file on only once it has been synced and closed without error. The
 * resulting object carries the file with its status, digest and size. Its descriptor is closed by
 * then, so makeExecutable sets the mode by path, and it has to run before moveTo gives the file
 * its final name.
 */
#include "staged_download.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <unistd.h>

#include "progress.hpp"
#include "sha256.hpp"
#include "util/files.hpp"
#include "net/http_client.hpp"
#include "util/system_text.hpp"
#include "util/temporary_files.hpp"

namespace tesselctl::updater {
std::expected<StagedDownload, StageError> StagedDownload::fetch(const std::string& url,
                                                                const std::filesystem::path& dir,
                                                                const std::string& stem,
                                                                std::optional<std::uint64_t> limit) {
  // Hidden, and removed on every way out, Ctrl-C and a closed terminal included.
  const std::string prefix = "." + stem + ".download-";
  auto file = files::TemporaryFile::create(dir, prefix);
  if (!file) {
    const std::filesystem::path pattern = dir / files::pathFromText(prefix + "XXXXXX");
    return std::unexpected(StageError{StageFailure::CreateFile, files::failure("open", pattern, file.error())});
  }
  const std::filesystem::path& path = file->path();

  Sha256 hash;
  // Never exceeds the limit, because a piece is added only after it was found to fit; so `*limit -
  // received` cannot wrap around. With a limit of 100 and 90 received, a piece of 10 passes and
  // one of 11 stops the transfer.
  std::uint64_t received = 0;
  // The callback can only answer false to stop, so it leaves the reason here or in writeError.
  bool tooLong = false;
  std::string writeError;
  ProgressLine progress(STDERR_FILENO);
  auto status = net::http::getStreaming(
      url,
      [&](std::span<const char> chunk) {
        // Checked before the piece is written: a server that sends without
        // end fills neither the disk nor the time of the user.
        if (limit && chunk.size() > *limit - received) {
          tooLong = true;
          return false;
        }
        received += chunk.size();
        if (auto written = files::writeAll(file->fd(), chunk); !written) {
          writeError = files::failure("write", path, written.error());
          return false;
        }
        hash.update(chunk);
        return true;
      },
      [&progress](std::uint64_t bytes, std::optional<std::uint64_t> total) { progress.update(bytes, total); });
  // Gone before the caller prints what became of the download.
  progress.clear();
  // A failed request carries its status in the error, so every later failure can report one.
  const long answered = status ? *status : status.error().status;
  // The callback's own reasons come before `status`, or a stop it asked for could be reported as a
  // network failure.
  if (tooLong) {
    return std::unexpected(StageError{StageFailure::TooLong, "", answered});
  }
  if (!writeError.empty()) {
    return std::unexpected(StageError{StageFailure::Transfer, writeError, answered});
  }
  if (!status) {
    // With no byte counted the failure is Connect, even when a status had already arrived.
    const StageFailure failure = received > 0 ? StageFailure::Transfer : StageFailure::Connect;
    return std::unexpected(StageError{failure, status.error().text, answered});
  }
  // On disk before it can replace anything.
  if (auto synced = files::syncToDisk(file->fd()); !synced) {
    return std::unexpected(StageError{StageFailure::Transfer, files::failure("write", path, synced.error()), answered});
  }
  // Checked because some file systems report a failed write only at close.
  if (auto closed = file->close(); !closed) {
    return std::unexpected(StageError{StageFailure::Transfer, files::failure("close", path, closed.error()), answered});
  }
  return StagedDownload(std::move(*file), *status, hash.hexDigest(), received);
}

StagedDownload::StagedDownload(files::TemporaryFile file, long status, std::string digest, std::uint64_t size)
    : file_(std::move(file)), status_(status), digest_(std::move(digest)), size_(size) {}

std::expected<void, std::string> StagedDownload::makeExecutable() {
#if !defined(_WIN32)
  // chmod is not subject to the umask, so the mode is exactly 0744.
  if (::chmod(file_.path().c_str(), 0744) != 0) {
    return std::unexpected(files::failure("chmod", file_.path(), errno));
  }
#endif
  return {};
}

std::expected<void, std::string> StagedDownload::moveTo(const std::filesystem::path& target,
                                                        std::chrono::milliseconds patience) {
  // A copy, so that the message can name the old path whatever renameTo does to file_.
  const std::filesystem::path from = file_.path();
  if (auto renamed = file_.renameTo(target, patience); !renamed) {
    return std::unexpected("rename " + files::pathText(from) + " " + files::pathText(target) + ": " +
                           files::errnoText(renamed.error()));
  }
  return {};
}

}  // namespace tesselctl::updater
