// The one HTTP(S) client of the program. Every outgoing request goes through
// here: redirects are followed (from an https address to https ones only),
// the proxy comes from the environment (the usual
// http_proxy/https_proxy/no_proxy variables), TLS is verified against the
// trusted roots of trusted_roots.hpp, and there is no overall time limit.
#pragma once

#include <cstddef>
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

// The largest body get and postForm hold in memory; a larger answer fails.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{8} << 20;

// GETs `url` and gives the final status and body. The error is the
// transport's own text (no connection, TLS failure, aborted transfer...), or
// "GET <url>: the answer is larger than 8 MiB".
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
