// A download held in a temporary file beside the executable while it is
// received and hashed, so the executable is only touched once the whole file
// is on disk and verified. The temporary file goes away with the object
// unless it was moved into place.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tesselctl::updater {

// Where a download stopped, for the caller's message.
enum class StageFailure {
  CreateFile,  // the temporary file could not be created
  Connect,     // the request failed before any byte of the body arrived
  Transfer,    // the body broke off, or writing it to disk failed
};

struct StageError {
  StageFailure failure;
  std::string text;
};

class StagedDownload {
 public:
  // GETs `url` into a new temporary file in `dir` whose name starts with
  // `stem`. A response with any status is kept; the caller judges it.
  static std::expected<StagedDownload, StageError> fetch(const std::string& url, const std::filesystem::path& dir,
                                                         const std::string& stem);

  StagedDownload(StagedDownload&& other) noexcept;
  StagedDownload& operator=(StagedDownload&&) = delete;
  StagedDownload(const StagedDownload&) = delete;
  StagedDownload& operator=(const StagedDownload&) = delete;
  ~StagedDownload();

  long status() const { return status_; }
  const std::string& digest() const { return digest_; }  // SHA-256, lower-case hex
  const std::filesystem::path& path() const { return path_; }

  // Renames the file onto `target` (one rename, replacing what is there);
  // afterwards the object no longer owns it.
  std::expected<void, std::string> moveTo(const std::filesystem::path& target);

 private:
  StagedDownload(std::filesystem::path path, long status, std::string digest);

  std::filesystem::path path_;  // empty once moved
  long status_;
  std::string digest_;
};

}  // namespace tesselctl::updater
