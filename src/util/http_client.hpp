// The one HTTP(S) client of the program. Every outgoing request goes through
// here: redirects are followed (from an https address to https ones only),
// the proxy comes from the environment (the usual
// http_proxy/https_proxy/no_proxy variables), TLS is verified against the
// trusted roots of trusted_roots.hpp, and there is no overall time limit.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tesselctl::http {

struct Response {
  long status = 0;
  std::string body;
};

// GETs `url` and gives the final status and body. The error is the
// transport's own text (no connection, TLS failure, aborted transfer...).
std::expected<Response, std::string> get(std::string_view url);

// POSTs `body` to `url` with "Content-Type: application/x-www-form-urlencoded".
// The body is sent as given: encoding the form is the caller's job.
std::expected<Response, std::string> postForm(std::string_view url, std::string_view body);

// Receives the body in pieces as it arrives; returning false aborts the
// transfer, which then fails with the text "aborted by the receiver".
using BodySink = std::function<bool(std::span<const char> chunk)>;

// GETs `url` and streams the body into `sink` instead of holding it in
// memory. Gives the final status; the caller decides what a status means.
std::expected<long, std::string> getStreaming(std::string_view url, const BodySink& sink);

}  // namespace tesselctl::http
