#include "staged_download.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sha256.hpp"
#include "util/files.hpp"
#include "util/http_client.hpp"

namespace tesselctl::updater {
namespace {

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }
  int close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Removes the file when the download fails before it is handed over.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemoveUnlessKept() {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  std::filesystem::path keep() { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
};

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
  std::string pattern = (dir / (stem + ".download-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  OpenFile file(::mkostemp(name.data(), O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(StageError{StageFailure::CreateFile, "open " + pattern + ": " + files::errnoText(errno)});
  }
  const std::filesystem::path path(name.data());
  RemoveUnlessKept cleanup(path);

  Sha256 hash;
  bool bodyStarted = false;
  std::string writeError;
  auto status = http::getStreaming(url, [&](std::span<const char> chunk) {
    bodyStarted = true;
    if (!writeAll(file.get(), chunk)) {
      writeError = "write " + path.string() + ": " + files::errnoText(errno);
      return false;
    }
    hash.update(chunk);
    return true;
  });
  if (!writeError.empty()) {
    return std::unexpected(StageError{StageFailure::Transfer, writeError});
  }
  if (!status) {
    return std::unexpected(StageError{bodyStarted ? StageFailure::Transfer : StageFailure::Connect, status.error()});
  }
  // On disk before it can replace anything, and executable from the moment it is in place.
  if (::fsync(file.get()) != 0 || ::fchmod(file.get(), 0744) != 0) {
    return std::unexpected(StageError{StageFailure::Transfer, "write " + path.string() + ": " + files::errnoText(errno)});
  }
  if (file.close() != 0) {
    return std::unexpected(StageError{StageFailure::Transfer, "close " + path.string() + ": " + files::errnoText(errno)});
  }
  return StagedDownload(cleanup.keep(), *status, hash.hexDigest());
}

StagedDownload::StagedDownload(std::filesystem::path path, long status, std::string digest)
    : path_(std::move(path)), status_(status), digest_(std::move(digest)) {}

StagedDownload::StagedDownload(StagedDownload&& other) noexcept
    : path_(std::exchange(other.path_, {})), status_(other.status_), digest_(std::move(other.digest_)) {}

StagedDownload::~StagedDownload() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
}

std::expected<void, std::string> StagedDownload::moveTo(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return std::unexpected("rename " + path_.string() + " " + target.string() + ": " + files::errnoText(errno));
  }
  path_.clear();
  return {};
}

}  // namespace tesselctl::updater
