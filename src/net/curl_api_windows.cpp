#include "curl_api.hpp"

namespace tesselctl::net::http::detail {

// Linked in: Windows has no system libcurl to open, and the program ships as
// one file.
std::expected<const CurlApi*, std::string> loadCurlApi() {
  static const CurlApi api{&curl_global_init,    &curl_easy_init,    &curl_easy_cleanup,  &curl_easy_setopt,
                           &curl_easy_perform,   &curl_easy_getinfo, &curl_easy_strerror, &curl_slist_append,
                           &curl_slist_free_all, &curl_url,          &curl_url_cleanup,   &curl_url_set,
                           &curl_url_get,        &curl_url_strerror, &curl_free};
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected(std::string("could not initialise libcurl"));
  }
  return &api;
}

}  // namespace tesselctl::net::http::detail
