// A download held in a temporary file beside the executable while it is
// received and hashed, so the executable is only touched once the whole file
// is on disk and verified. The temporary file goes away with the object
// unless it was moved into place, and with the process when an interruption
// ends it (util/temporary_files.hpp). It is not executable until
// makeExecutable, which the caller leaves until every check is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "util/files.hpp"
#include "util/temporary_files.hpp"

namespace tesselctl::updater {

// Where a download stopped, for the caller's message.
enum class StageFailure {
  CreateFile,  // the temporary file could not be created
  Connect,     // the request failed before any byte of the body arrived
  Transfer,    // the body broke off, or writing it to disk failed
  TooLong,     // the body went on past the most it may hold; it was cut off there
};

struct StageError {
  StageFailure failure;
  std::string text;
  long status = 0;  // of the answer whose body was arriving; 0 when none had come
};

class StagedDownload {
 public:
  // GETs `url` into a new temporary file in `dir` (mode 0600), named
  // ".<stem>.download-" and a random suffix. A response with any status is
  // kept; the caller judges it. With `limit`, a body that goes past that many
  // bytes is cut off before a byte beyond it is written (StageFailure::TooLong).
  // While the body arrives, a progress line is shown on standard error when
  // that is a terminal (see progress.hpp); it is cleared before this returns.
  static std::expected<StagedDownload, StageError> fetch(const std::string& url, const std::filesystem::path& dir,
                                                         const std::string& stem,
                                                         std::optional<std::uint64_t> limit = std::nullopt);

  StagedDownload(StagedDownload&& other) noexcept = default;
  StagedDownload& operator=(StagedDownload&&) = delete;
  StagedDownload(const StagedDownload&) = delete;
  StagedDownload& operator=(const StagedDownload&) = delete;

  long status() const { return status_; }
  const std::string& digest() const { return digest_; }  // SHA-256, lower-case hex
  std::uint64_t size() const { return size_; }           // bytes received
  const std::filesystem::path& path() const { return file_.path(); }

  // Gives the file mode 0744, the executable's (Windows has no permission
  // bits: there it does nothing). The error reads "chmod <path>: <reason>".
  std::expected<void, std::string> makeExecutable();

  // Renames the file onto `target` (one rename, replacing what is there,
  // waiting up to `patience` for a target held open elsewhere: see
  // files::replaceFile); afterwards the object no longer owns it.
  std::expected<void, std::string> moveTo(const std::filesystem::path& target,
                                          std::chrono::milliseconds patience = files::kReplacePatience);

 private:
  StagedDownload(files::TemporaryFile file, long status, std::string digest, std::uint64_t size);

  files::TemporaryFile file_;
  long status_;
  std::string digest_;
  std::uint64_t size_;
};

}  // namespace tesselctl::updater
