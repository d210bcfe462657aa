#include "sha256.hpp"
#include "updater.hpp"
#include "net/http_client.hpp"

namespace tesselctl::updater {
namespace {

// A digest is 64 characters; a first word far longer than that can only be a
// wrong document, and reading it whole would let the server fill our memory.
constexpr size_t kMaxChecksumWord = size_t{1} << 16;

}  // namespace

std::expected<std::string, std::string> localChecksum(const Environment& env) {
  if (!env.executable) {
    return std::unexpected(env.executable.error());
  }
  return sha256File(*env.executable);
}

std::expected<std::string, std::string> remoteChecksum(const std::string& url) {
  std::string word;
  bool bodyStarted = false;
  bool wordComplete = false;
  bool tooLong = false;
  auto status = net::http::getStreaming(url, [&](std::span<const char> chunk) {
    bodyStarted = true;
    const std::string_view piece(chunk.data(), chunk.size());
    const size_t space = piece.find(' ');
    word.append(piece.substr(0, space));
    if (space != std::string_view::npos) {
      wordComplete = true;
      return false;  // the rest of the document does not matter
    }
    if (word.size() > kMaxChecksumWord) {
      tooLong = true;
      return false;
    }
    return true;
  });
  if (wordComplete) {
    return word;
  }
  if (tooLong) {
    return std::unexpected("could not read checksum from server: the checksum document's first word is longer than " +
                           std::to_string(kMaxChecksumWord) + " bytes");
  }
  if (!status) {
    return std::unexpected(
        std::string(bodyStarted ? "could not read checksum from server: " : "could request checksum from server: ") +
        status.error().text);
  }
  return word;
}

std::expected<bool, std::string> isUpToDate(const std::string& url, const Environment& env) {
  auto local = localChecksum(env);
  if (!local) {
    return std::unexpected("could not evaluate checksum of binary: " + local.error());
  }
  auto remote = remoteChecksum(url + ".checksum");
  if (!remote) {
    return std::unexpected("could not retreive remote checksum: " + remote.error());
  }
  return *local == *remote;
}

}  // namespace tesselctl::updater
