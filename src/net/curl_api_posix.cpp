/*
 * Opens libcurl at run time, fills a table of its functions by name and initialises it, handing
 * the table out only when each step succeeded. Nothing here guards against concurrent calls;
 * curlApi's call_once does.
 */
#include "curl_api.hpp"

#include <dlfcn.h>

namespace tesselctl::net::http::detail {
namespace {

// The slot's type, taken from curl's own declaration, gives the untyped symbol its signature;
// false means the name was not found.
template <typename Fn>
bool bind(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  return slot != nullptr;
}

}  // namespace

std::expected<const CurlApi*, std::string> loadCurlApi() {
  // The library stays loaded until the process ends: curl_global_cleanup at
  // exit would race with nothing, and unloading gains nothing.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(std::string("could not load libcurl: ") + (why != nullptr ? why : "unknown reason"));
  }
  // Static because callers keep the returned pointer after this function ends.
  static CurlApi api{};
  // The chain stops at the first missing name and leaves the later slots null, so a partial table
  // must not be used.
  const bool complete =
      bind(library, "curl_global_init", api.global_init) && bind(library, "curl_easy_init", api.easy_init) &&
      bind(library, "curl_easy_cleanup", api.easy_cleanup) && bind(library, "curl_easy_setopt", api.easy_setopt) &&
      bind(library, "curl_easy_perform", api.easy_perform) && bind(library, "curl_easy_getinfo", api.easy_getinfo) &&
      bind(library, "curl_easy_strerror", api.easy_strerror) && bind(library, "curl_slist_append", api.slist_append) &&
      bind(library, "curl_slist_free_all", api.slist_free_all) && bind(library, "curl_url", api.url) &&
      bind(library, "curl_url_cleanup", api.url_cleanup) && bind(library, "curl_url_set", api.url_set) &&
      bind(library, "curl_url_get", api.url_get) && bind(library, "curl_url_strerror", api.url_strerror) &&
      bind(library, "curl_free", api.free);
  if (!complete) {
    return std::unexpected(std::string("could not load libcurl: a function is missing"));
  }
  // Called through the table, so it has to come after the completeness check.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected(std::string("could not initialise libcurl"));
  }
  return &api;
}

}  // namespace tesselctl::net::http::detail
