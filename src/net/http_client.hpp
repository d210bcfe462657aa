// The one HTTP(S) client of the program. Every outgoing request goes through
// here: redirects are followed (from an https address to https ones only,
// ten at most), each address goes through the proxy that proxy.hpp chooses
// for it (always by a CONNECT tunnel), TLS is verified against the trusted
// roots of trusted_roots.hpp (the file, or on Windows the system store when
// there is none). There is no overall time limit, but a connection must be
// ready within the connect limit and a transfer on which nothing arrives for
// the stall limit ends (net::Settings, settings.hpp). A failure of a request that went through
// a proxy says so: "<METHOD> <url>: through proxy http://host:port: <why>",
// never with the proxy's credentials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tesselctl::net::http {

struct Response {
  long status = 0;
  std::string body;
};

// Why get or postForm failed. `status` tells whether the answer's status line
// had arrived: a body that breaks off after it carries the status, a request
// that got no answer (no connection, TLS failure, a refused redirect) 0.
struct Failure {
  std::string text;  // the transport's own text, prefixed with "<METHOD> <url>: "
  long status = 0;
};

// The largest body get and postForm hold in memory; a larger answer fails.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{8} << 20;

// GETs `url` and gives the final status and body. The error's text is the
// transport's own (no connection, TLS failure, a body that broke off...), or
// "GET <url>: the answer is larger than 8 MiB".
std::expected<Response, Failure> get(std::string_view url);

// POSTs `body` to `url` with "Content-Type: application/x-www-form-urlencoded".
// The body is sent as given: encoding the form is the caller's job.
std::expected<Response, Failure> postForm(std::string_view url, std::string_view body);

// Receives the body in pieces as it arrives; returning false aborts the
// transfer, which then fails with the text "aborted by the receiver".
using BodySink = std::function<bool(std::span<const char> chunk)>;

// Told, often while a body arrives and about once a second while it stalls,
// how many body bytes have come and the length the server announced
// (Content-Length; none when it sent no length). Both count the body as sent,
// before any content decoding, so they compare.
using ProgressHook = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// GETs `url` and streams the body into `sink` instead of holding it in
// memory, telling `progress` (when set) how far it has come. Gives the final
// status; the caller decides what a status means. A transfer that the sink
// aborted fails too, with the status of the answer it was reading.
std::expected<long, Failure> getStreaming(std::string_view url, const BodySink& sink,
                                          const ProgressHook& progress = {});

}  // namespace tesselctl::net::http
