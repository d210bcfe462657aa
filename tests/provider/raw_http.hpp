// One HTTP/1.1 exchange per connection, for tessel_test_browser. The HTTP
// library at hand percent-decodes the header values it receives, Location
// included, and a browser must follow a redirect exactly as it was sent; so
// the browser speaks HTTP itself, over OpenSSL for https.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesselctl::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An absolute http or https URL on a loopback host.
struct LoopbackUrl {
  bool tls = false;
  std::string host;    // "localhost", "127.0.0.1" or "::1"
  std::string port;    // the URL's, or 80 / 443
  std::string origin;  // "scheme://authority" as written in the URL
  std::string target;  // path and query ("/" when empty); the fragment left out
};

// Reads `url`; nothing for other schemes, for hosts off the loopback
// interface (so nothing a test hands over leaves the machine) and for text
// that is no URL.
std::optional<LoopbackUrl> parseLoopbackUrl(std::string_view url);

struct RawAnswer {
  int status = 0;
  HeaderList headers;  // names and values exactly as received
  std::string body;    // chunked bodies joined

  // The first value of header `name` (any case); empty when absent.
  std::string header(std::string_view name) const;
};

// Sends one request with `headers` (plus Host, Connection: close and, when
// `body` is given, Content-Length) and reads the whole answer. Redirects are
// not followed. Certificates are checked against SSL_CERT_FILE when set, else
// the system's roots, and must name the URL's host. Every step of the
// exchange gives up after `limit`. The error says which step failed.
std::expected<RawAnswer, std::string> exchange(const LoopbackUrl& url, std::string_view method,
                                               const HeaderList& headers, std::optional<std::string_view> body,
                                               std::chrono::seconds limit);

}  // namespace tesselctl::testing
