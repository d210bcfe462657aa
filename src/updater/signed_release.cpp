#include "signed_release.hpp"

#include <string_view>
#include <vector>

#include "build_words.hpp"
#include "ed25519.hpp"
#include "net/http_client.hpp"

namespace tesselctl::updater {
namespace {

// One of the two small documents, read whole up to `limit` bytes. `what`
// names it in messages ("release statement"); `release` is the download
// location, for the message of a release that has no such document. The
// status is judged before the size: a large error page says what the server
// answered.
std::expected<std::string, std::string> fetchDocument(const std::string& url, std::size_t limit, std::string_view what,
                                                      const std::string& release) {
  std::string body;
  bool tooLarge = false;
  auto status = net::http::getStreaming(url, [&](std::span<const char> chunk) {
    if (chunk.size() > limit - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(chunk.data(), chunk.size());
    return true;
  });
  const long answered = status ? *status : status.error().status;
  if (answered >= 500) {
    return std::unexpected("could not get the " + std::string(what) + ": the server failed to answer " + url +
                           " (status " + std::to_string(answered) + ")");
  }
  if (answered != 0 && (answered < 200 || answered > 299)) {
    return std::unexpected("the release at " + release + " is not signed: the server answered " + url +
                           " with status " + std::to_string(answered));
  }
  if (tooLarge) {
    return std::unexpected("the " + std::string(what) + " " + url + " is larger than " + std::to_string(limit) +
                           " bytes");
  }
  if (!status) {
    return std::unexpected("could not get the " + std::string(what) + ": " + status.error().text);
  }
  return body;
}

std::string systemText(std::string_view name, std::string_view os, std::string_view arch) {
  return std::string(name) + " for " + std::string(os) + "/" + std::string(arch);
}

// The build's own settings, checked before anything is asked of a server:
// a key of small order would let anyone sign, and without its own release
// time a build cannot refuse an older release.
std::expected<std::vector<Ed25519PublicKey>, std::string> trustedKeys(const ReleaseTrust& trust) {
  std::vector<Ed25519PublicKey> keys;
  for (size_t i = 0; i < trust.publicKeys.size(); ++i) {
    auto key = ed25519KeyFromBase64(trust.publicKeys[i]);
    if (!key) {
      return std::unexpected("built-in release key " + std::to_string(i + 1) + " is " + key.error());
    }
    keys.push_back(*key);
  }
  if (trust.releasedAt.empty()) {
    return std::unexpected(
        "this build has release keys but no release time of its own (TESSELCTL_RELEASE_TIME), so it cannot tell "
        "an older release from a newer one and takes none");
  }
  if (auto own = readReleaseTime(trust.releasedAt); !own) {
    return std::unexpected("this build's own release time \"" + trust.releasedAt + "\" is unreadable: " + own.error());
  }
  return keys;
}

}  // namespace

std::expected<ReleaseStatement, std::string> checkSignedRelease(const std::string& url, const std::string& name,
                                                                const ReleaseTrust& trust) {
  auto keys = trustedKeys(trust);
  if (!keys) {
    return std::unexpected(keys.error());
  }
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

  if (signature->size() != 64) {
    return std::unexpected("the release signature " + signatureUrl + " is not an Ed25519 signature (" +
                           std::to_string(signature->size()) + " bytes instead of 64)");
  }
  // Every key is tried, so a key listed for a rotation verifies as well as
  // the one it replaces. A signature does not tell which key made it, so a
  // listed key's signature of other bytes and a stranger's read alike.
  bool signedByTrustedKey = false;
  for (const auto& key : *keys) {
    if (ed25519Verify(key, *document, *signature)) {
      signedByTrustedKey = true;
      break;
    }
  }
  if (!signedByTrustedKey) {
    return std::unexpected("the release signature " + signatureUrl + " does not match the release statement " +
                           statementUrl + " with any release key this program trusts");
  }

  // Read only once a trusted key vouches for it.
  auto statement = readReleaseStatement(*document);
  if (!statement) {
    return std::unexpected("the signed release statement " + statementUrl + " is unreadable: " + statement.error());
  }
  if (statement->name != name || statement->os != kOsWord || statement->arch != kArchWord) {
    return std::unexpected("the signed release statement " + statementUrl + " is for " +
                           systemText(statement->name, statement->os, statement->arch) + ", not for " +
                           systemText(name, kOsWord, kArchWord));
  }
  // trustedKeys read it.
  if (statement->released < *readReleaseTime(trust.releasedAt)) {
    return std::unexpected("the release at " + url + " was released at " + statement->releasedText +
                           ", before this build (released at " + trust.releasedAt +
                           "): an update never goes back to an older release");
  }
  return *statement;
}

std::expected<void, std::string> checkSignedDownload(const std::string& url, const ReleaseStatement& statement,
                                                     const std::string& digest, std::uint64_t size) {
  const std::string statementUrl = url + ".release";
  if (statement.sha256 != digest) {
    return std::unexpected("the signed release statement " + statementUrl + " names another build (SHA-256 " +
                           statement.sha256 + "), not the download from " + url);
  }
  if (statement.size != size) {
    return std::unexpected("the download from " + url + " is " + std::to_string(size) + " bytes, not the " +
                           std::to_string(statement.size) + " bytes that its signed release statement " + statementUrl +
                           " names");
  }
  return {};
}

}  // namespace tesselctl::updater
