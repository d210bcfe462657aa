/*
 * Keeps the first result of loadCurlApi for the whole process, so a failed load is returned again,
 * not retried.
 */
#include "curl_api.hpp"

#include <mutex>

namespace tesselctl::net::http::detail {

std::expected<const CurlApi*, std::string> curlApi() {
  static std::once_flag once;
  static std::expected<const CurlApi*, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] { loaded = loadCurlApi(); });
  return loaded;
}

}  // namespace tesselctl::net::http::detail
