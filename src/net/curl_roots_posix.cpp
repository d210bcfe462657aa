/*
 * Names one roots file for both server and https proxy checks; libcurl copies the path, so the
 * local string suffices.
 */
#include "curl_api.hpp"
#include "trusted_roots.hpp"

namespace tesselctl::net::http::detail {

std::expected<void, std::string> trustRoots(const CurlApi& curl, CURL* handle) {
  const std::string roots = tls::trustedRootsFile();
  curl.easy_setopt(handle, CURLOPT_CAINFO, roots.c_str());
  curl.easy_setopt(handle, CURLOPT_PROXY_CAINFO, roots.c_str());
  return {};
}

}  // namespace tesselctl::net::http::detail
