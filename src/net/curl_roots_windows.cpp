/*
 * Prefers a configured roots file; without one, hands libcurl the trusted roots as PEM text in
 * memory, for servers and https proxies alike.
 */
#include "curl_api.hpp"
#include "trusted_roots.hpp"

namespace tesselctl::net::http::detail {

std::expected<void, std::string> trustRoots(const CurlApi& curl, CURL* handle) {
  const std::string roots = tls::trustedRootsFile();
  if (!roots.empty()) {
    curl.easy_setopt(handle, CURLOPT_CAINFO, roots.c_str());
    curl.easy_setopt(handle, CURLOPT_PROXY_CAINFO, roots.c_str());
    return {};
  }
  // curl's own reading of the store would keep certificates that the
  // Disallowed store revokes.
  auto pem = tls::trustedRootsPem();
  if (!pem) {
    return std::unexpected(pem.error());
  }
  // The copy flag is needed because pem is destroyed on return, before the handle performs its
  // transfer.
  curl_blob blob{const_cast<char*>(pem->data()), pem->size(), CURL_BLOB_COPY};
  // Clears the file path, leaving the blob as the source.
  curl.easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl.easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  curl.easy_setopt(handle, CURLOPT_PROXY_CAINFO, nullptr);
  curl.easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  return {};
}

}  // namespace tesselctl::net::http::detail
