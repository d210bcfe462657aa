/*
 * Hands out one process-wide table of libcurl functions, filled on the first call of curlApi(). On
 * Windows the table takes the addresses of the linked-in functions; elsewhere the shared library
 * is opened at run time and each function is looked up by name. Both ways run libcurl's global
 * initialisation before the table is given to a caller. The outcome, table or error text, is kept
 * and returned to later callers too.
 */
#include "curl_api.hpp"

#include <mutex>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace tesselctl::http::detail {
namespace {

#if defined(_WIN32)

// Linked in: Windows has no system libcurl to open, and the program ships as
// one file.
std::expected<const CurlApi*, std::string> load() {
  // Filled by position: the order here has to follow what CurlApi expects.
  static const CurlApi api{&curl_global_init, &curl_easy_init,   &curl_easy_cleanup,   &curl_easy_setopt,
                           &curl_easy_perform, &curl_easy_getinfo, &curl_easy_strerror, &curl_slist_append,
                           &curl_slist_free_all, &curl_url,        &curl_url_cleanup,    &curl_url_set,
                           &curl_url_get,      &curl_url_strerror, &curl_free};
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected(std::string("could not initialise libcurl"));
  }
  return &api;
}

#else

// dlsym returns an untyped address and the cast takes its type from `slot`, so the compiler cannot
// notice a name paired with the wrong member.
template <typename Fn>
bool bind(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  return slot != nullptr;
}

std::expected<const CurlApi*, std::string> load() {
  // The library stays loaded until the process ends: curl_global_cleanup at
  // exit would race with nothing, and unloading gains nothing.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(std::string("could not load libcurl: ") + (why != nullptr ? why : "unknown reason"));
  }
  static CurlApi api{};
  // The chain stops at the first name not found and leaves the later slots null, so nothing may be
  // called through the table before `complete` is checked.
  const bool complete = bind(library, "curl_global_init", api.global_init) &&
                        bind(library, "curl_easy_init", api.easy_init) &&
                        bind(library, "curl_easy_cleanup", api.easy_cleanup) &&
                        bind(library, "curl_easy_setopt", api.easy_setopt) &&
                        bind(library, "curl_easy_perform", api.easy_perform) &&
                        bind(library, "curl_easy_getinfo", api.easy_getinfo) &&
                        bind(library, "curl_easy_strerror", api.easy_strerror) &&
                        bind(library, "curl_slist_append", api.slist_append) &&
                        bind(library, "curl_slist_free_all", api.slist_free_all) &&
                        bind(library, "curl_url", api.url) && bind(library, "curl_url_cleanup", api.url_cleanup) &&
                        bind(library, "curl_url_set", api.url_set) && bind(library, "curl_url_get", api.url_get) &&
                        bind(library, "curl_url_strerror", api.url_strerror) &&
                        bind(library, "curl_free", api.free);
  if (!complete) {
    return std::unexpected(std::string("could not load libcurl: a function is missing"));
  }
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected(std::string("could not initialise libcurl"));
  }
  return &api;
}

#endif

}  // namespace

std::expected<const CurlApi*, std::string> curlApi() {
  static std::once_flag once;
  static std::expected<const CurlApi*, std::string> loaded = std::unexpected(std::string());
  // Concurrent first callers wait here until load() has replaced the placeholder error. An error
  // it returns counts as done and is not tried again; only an exception would leave the flag open
  // for another attempt.
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace tesselctl::http::detail
