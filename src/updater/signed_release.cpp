#include "signed_release.hpp"

#include <string_view>

#include "build_words.hpp"
#include "ed25519.hpp"
#include "release_statement.hpp"
#include "util/http_client.hpp"

namespace tesselctl::updater {
namespace {

// One of the two small documents, read whole up to `limit` bytes. `what`
// names it in messages ("release statement"); `release` is the download
// location, for the message of a release that has no such document.
std::expected<std::string, std::string> fetchDocument(const std::string& url, std::size_t limit,
                                                      std::string_view what, const std::string& release) {
  std::string body;
  bool tooLarge = false;
  auto status = http::getStreaming(url, [&](std::span<const char> chunk) {
    if (chunk.size() > limit - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(chunk.data(), chunk.size());
    return true;
  });
  if (tooLarge) {
    return std::unexpected("the " + std::string(what) + " " + url + " is larger than " + std::to_string(limit) +
                           " bytes");
  }
  if (!status) {
    return std::unexpected("could not get the " + std::string(what) + ": " + status.error());
  }
  if (*status < 200 || *status > 299) {
    return std::unexpected("the release at " + release + " is not signed: the server answered " + url +
                           " with status " + std::to_string(*status));
  }
  return body;
}

std::string systemText(std::string_view name, std::string_view os, std::string_view arch) {
  return std::string(name) + " for " + std::string(os) + "/" + std::string(arch);
}

}  // namespace

std::expected<void, std::string> checkSignedRelease(const std::string& url, const std::string& digest,
                                                    const std::string& name, const ReleaseTrust& trust) {
  const std::string statementUrl = url + ".release";
  const std::string signatureUrl = statementUrl + ".sig";
  auto document = fetchDocument(statementUrl, kMaxStatementBytes, "release statement", url);
  if (!document) {
    return std::unexpected(document.error());
  }
  auto signature = fetchDocument(signatureUrl, kMaxSignatureBytes, "release signature", url);
  if (!signature) {
    return std::unexpected(signature.error());
  }

  bool signedByTrustedKey = false;
  for (size_t i = 0; i < trust.publicKeys.size(); ++i) {
    auto key = ed25519KeyFromBase64(trust.publicKeys[i]);
    if (!key) {
      return std::unexpected("built-in release key " + std::to_string(i + 1) +
                             " is not the base64 text of an Ed25519 public key");
    }
    // Every key is tried, so a key listed for a rotation verifies as well
    // as the one it replaces.
    if (ed25519Verify(*key, *document, *signature)) {
      signedByTrustedKey = true;
      break;
    }
  }
  if (!signedByTrustedKey) {
    if (signature->size() != 64) {
      return std::unexpected("the release signature " + signatureUrl + " is not an Ed25519 signature (" +
                             std::to_string(signature->size()) + " bytes instead of 64)");
    }
    return std::unexpected("the release statement " + statementUrl +
                           " is not signed by any release key this program trusts");
  }

  // Read only once a trusted key vouches for it.
  auto statement = readReleaseStatement(*document);
  if (!statement) {
    return std::unexpected("the signed release statement " + statementUrl + " is unreadable: " + statement.error());
  }
  if (statement->sha256 != digest) {
    return std::unexpected("the signed release statement " + statementUrl + " names another build (SHA-256 " +
                           statement->sha256 + "), not the download from " + url);
  }
  if (statement->name != name || statement->os != kOsWord || statement->arch != kArchWord) {
    return std::unexpected("the signed release statement " + statementUrl + " is for " +
                           systemText(statement->name, statement->os, statement->arch) + ", not for " +
                           systemText(name, kOsWord, kArchWord));
  }
  if (!trust.releasedAt.empty()) {
    auto own = readReleaseTime(trust.releasedAt);
    if (!own) {
      return std::unexpected("this build's own release time \"" + trust.releasedAt + "\" is unreadable: " +
                             own.error());
    }
    if (statement->released < *own) {
      return std::unexpected("the release at " + url + " was released at " + statement->releasedText +
                             ", before this build (released at " + trust.releasedAt +
                             "): an update never goes back to an older release");
    }
  }
  return {};
}

}  // namespace tesselctl::updater
