// libcurl, loaded on first use. Linking it would make every start of the
// program load some thirty shared objects (TLS stacks, Kerberos, LDAP, ...)
// although most runs never make an HTTP request; so the library is opened
// with dlopen when the first request is made. On Windows a static libcurl is
// linked in instead (there is no system libcurl to open); the table is the
// same. Internal to net: only the files that wrap libcurl include this.
#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>

namespace tesselctl::net::http::detail {

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_free) free;
};

// The loaded library with curl_global_init done, or why it could not be
// loaded. Loaded once per process; safe to call from several threads.
std::expected<const CurlApi*, std::string> curlApi();

// What curlApi() does once: opens the library with dlopen and binds the
// table (curl_api_posix.cpp), or takes the linked-in functions
// (curl_api_windows.cpp); then curl_global_init.
std::expected<const CurlApi*, std::string> loadCurlApi();

// Points `handle` at the certificates it trusts, for servers and for an
// https:// proxy alike: the roots file (trusted_roots.hpp), or on Windows,
// where there is none, what the system's stores trust, as the registry
// channel gets it (curl_roots_posix.cpp, curl_roots_windows.cpp).
std::expected<void, std::string> trustRoots(const CurlApi& curl, CURL* handle);

}  // namespace tesselctl::net::http::detail
