/*
 * Sends one HTTP/1.1 request to a loopback server, over plain TCP or TLS, and parses the reply
 * from the raw bytes. parseLoopbackUrl splits and vets the URL; exchange opens a Connection from
 * it, writes the request as one string and reads until the declared length is reached or the
 * server closes. Connection hides whether OpenSSL or the bare socket carries the bytes. Failures
 * travel up as std::expected error texts, and no state outlives a call.
 */
#include "raw_http.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "util/unique_fd.hpp"

namespace tesselctl::testing {
namespace {

using files::UniqueFd;
using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using Session = std::unique_ptr<SSL, decltype(&SSL_free)>;
using Addresses = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// Ignores case, for header names and the chunked keyword. The cast is needed because std::tolower
// is undefined for negative values, which a plain char above 0x7f can have.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Strips spaces and tabs at both ends. For " ab " first is 1 and the last kept index is 2, so the
// length is 2 - 1 + 1 = 2.
std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The oldest error of OpenSSL's queue, which is then emptied.
std::string tlsError() {
  // The entries behind the oldest are dropped so that they cannot distort what SSL_get_error
  // reports for a later call.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "connection closed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::expected<UniqueFd, std::string> connectTo(const LoopbackUrl& url, std::chrono::seconds limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found); error != 0) {
    return std::unexpected("resolve " + url.host + ": " + ::gai_strerror(error));
  }
  const Addresses addresses(found, &freeaddrinfo);
  // On Linux the send limit bounds connect too.
  const timeval wait{static_cast<time_t>(limit.count()), 0};
  std::string failure = "no address";
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    UniqueFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
    if (!fd.valid()) {
      failure = std::strerror(errno);
      continue;
    }
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) == 0) {
      return fd;
    }
    failure = std::strerror(errno);
  }
  return std::unexpected("connect to " + url.host + ":" + url.port + ": " + failure);
}

// A connected socket, with TLS on it or not.
class Connection {
 public:
  Connection(UniqueFd fd, Context context, Session session)
      : fd_(std::move(fd)), context_(std::move(context)), session_(std::move(session)) {}

  // Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
  // plain socket into an EPIPE error instead of a SIGPIPE that would end the process.
  std::expected<void, std::string> writeAll(std::string_view data) {
    while (!data.empty()) {
      const long n = session_ ? SSL_write(session_.get(), data.data(), static_cast<int>(data.size()))
                              : ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return std::unexpected("send: " + (session_ ? tlsError() : std::string(std::strerror(errno))));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Bytes read; 0 at the end of the stream.
  std::expected<size_t, std::string> readSome(char* buffer, size_t size) {
    if (session_) {
      const int n = SSL_read(session_.get(), buffer, static_cast<int>(size));
      if (n > 0) return static_cast<size_t>(n);
      // Must run before tlsError, which empties the queue that SSL_get_error inspects. The zero
      // return covers a close_notify and, through the option set in openConnection, a bare
      // hang-up.
      if (SSL_get_error(session_.get(), n) == SSL_ERROR_ZERO_RETURN) return 0;
      return std::unexpected("receive: " + tlsError());
    }
    const ssize_t n = ::recv(fd_.get(), buffer, size, 0);
    if (n < 0) return std::unexpected(std::string("receive: ") + std::strerror(errno));
    return static_cast<size_t>(n);
  }

 private:
  // Members are destroyed in reverse order, so the session goes before its descriptor. SSL_set_fd
  // only lends the descriptor; fd_ stays the owner.
  UniqueFd fd_;
  Context context_;
  Session session_;
};

std::expected<Connection, std::string> openConnection(const LoopbackUrl& url, std::chrono::seconds limit) {
  auto fd = connectTo(url, limit);
  if (!fd) return std::unexpected(fd.error());
  if (!url.tls) {
    return Connection(std::move(*fd), Context(nullptr, &SSL_CTX_free), Session(nullptr, &SSL_free));
  }
  Context context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!context) return std::unexpected("TLS: " + tlsError());
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // Servers that hang up without a close_notify still end the answer.
  SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  const char* roots = std::getenv("SSL_CERT_FILE");
  if (roots != nullptr && *roots != '\0') {
    if (SSL_CTX_load_verify_locations(context.get(), roots, nullptr) != 1) {
      return std::unexpected(std::string("cannot read the certificates in ") + roots + ": " + tlsError());
    }
  } else {
    SSL_CTX_set_default_verify_paths(context.get());
  }
  Session session(SSL_new(context.get()), &SSL_free);
  if (!session) return std::unexpected("TLS: " + tlsError());
  SSL_set_fd(session.get(), fd->get());
  const bool literalAddress = url.host.find_first_not_of("0123456789.") == std::string::npos || url.host.contains(':');
  if (literalAddress) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session.get()), url.host.c_str());
  } else {
    SSL_set_tlsext_host_name(session.get(), url.host.c_str());
    SSL_set1_host(session.get(), url.host.c_str());
  }
  if (SSL_connect(session.get()) != 1) {
    // The verdict names a certificate problem more exactly than the queued error; X509_V_OK means
    // the handshake failed for another reason.
    const long verdict = SSL_get_verify_result(session.get());
    return std::unexpected("TLS handshake with " + url.host + ":" + url.port + ": " +
                           (verdict != X509_V_OK ? X509_verify_cert_error_string(verdict) : tlsError()));
  }
  return Connection(std::move(*fd), std::move(context), std::move(session));
}

// With "4\r\nabcd\r\n0\r\n\r\n" the size line gives 4, so 4 + 2 bytes must remain; abcd is
// appended, its line break dropped, and size 0 ends the loop. Sizes are hexadecimal ("1a" is 26),
// strtoul stops at a chunk extension's semicolon, and trailers are ignored.
std::expected<std::string, std::string> unchunked(std::string_view body) {
  std::string out;
  while (true) {
    const size_t lineEnd = body.find("\r\n");
    if (lineEnd == std::string_view::npos) return std::unexpected("bad chunked body");
    const size_t size = std::strtoul(std::string(body.substr(0, lineEnd)).c_str(), nullptr, 16);
    body.remove_prefix(lineEnd + 2);
    if (size == 0) return out;
    if (body.size() < size + 2) return std::unexpected("bad chunked body");
    out += body.substr(0, size);
    body.remove_prefix(size + 2);
  }
}

}  // namespace

std::optional<LoopbackUrl> parseLoopbackUrl(std::string_view url) {
  LoopbackUrl parsed;
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    parsed.tls = true;
    rest = url.substr(8);
  } else {
    return std::nullopt;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority, port;
  // Brackets set an IPv6 host apart from its port. Without them ::1 would split at its first colon
  // into an empty host and be refused below.
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    port = authority.substr(close + 1);
    if (!port.empty() && !port.starts_with(":")) return std::nullopt;
    port = port.empty() ? port : port.substr(1);
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host != "localhost" && host != "127.0.0.1" && host != "::1") return std::nullopt;
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  parsed.host = std::string(host);
  parsed.port = port.empty() ? (parsed.tls ? "443" : "80") : std::string(port);
  parsed.origin = std::string(url.substr(0, url.size() - rest.size() + authority.size()));
  const std::string_view target = rest.substr(authority.size());
  parsed.target = std::string(target.substr(0, target.find('#')));
  if (parsed.target.empty() || parsed.target.front() != '/') parsed.target.insert(0, "/");
  return parsed;
}

std::string RawAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameText(key, name)) return value;
  }
  return {};
}

std::expected<RawAnswer, std::string> exchange(const LoopbackUrl& url, std::string_view method,
                                               const HeaderList& headers, std::optional<std::string_view> body,
                                               std::chrono::seconds limit) {
  auto connection = openConnection(url, limit);
  if (!connection) return std::unexpected(connection.error());

  std::string request = std::string(method) + " " + url.target + " HTTP/1.1\r\n";
  // Taken from origin because host lacks the port and an IPv6 address's brackets. Connection:
  // close makes the server end the stream, which marks the end of replies read without a length.
  request += "Host: " + url.origin.substr(url.origin.find("://") + 3) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  if (body) request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  request += "\r\n";
  if (body) request += *body;
  if (auto sent = connection->writeAll(request); !sent) return std::unexpected(sent.error());

  RawAnswer answer;
  std::string received;
  size_t headEnd = std::string::npos;
  std::optional<size_t> length;
  char buffer[16384];
  // length stays unset until a head with a Content-Length was parsed; before that, only the
  // stream's end or an error leaves the loop. The 4 counts the \r\n\r\n after the head.
  while (!(length && received.size() >= headEnd + 4 + *length)) {
    const auto n = connection->readSome(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    received.append(buffer, *n);
    // Searches everything received so far, because the blank line can be split across two reads.
    // Once it is found, later rounds only append.
    if (headEnd != std::string::npos || (headEnd = received.find("\r\n\r\n")) == std::string::npos) continue;

    const std::string_view head = std::string_view(received).substr(0, headEnd);
    const size_t firstLineEnd = std::min(head.find("\r\n"), head.size());
    const std::string_view statusLine = head.substr(0, firstLineEnd);
    // "HTTP/1.1 200" has 12 characters: version and space fill 0 to 8, and the status code sits at
    // 9 to 11.
    if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) {
      return std::unexpected("not an HTTP answer: " + std::string(statusLine));
    }
    answer.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
    std::string_view lines = firstLineEnd < head.size() ? head.substr(firstLineEnd + 2) : std::string_view{};
    while (!lines.empty()) {
      const size_t end = std::min(lines.find("\r\n"), lines.size());
      const std::string_view line = lines.substr(0, end);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
      }
      lines = end < lines.size() ? lines.substr(end + 2) : std::string_view{};
    }
    // A chunked reply carries its framing in the chunks, so Content-Length is ignored and the body
    // read to the stream's end.
    if (const std::string value = answer.header("Content-Length");
        !value.empty() && !sameText(answer.header("Transfer-Encoding"), "chunked")) {
      length = std::strtoul(value.c_str(), nullptr, 10);
    }
  }
  if (headEnd == std::string::npos) {
    return std::unexpected("the answer ended before its header did");
  }
  answer.body = received.substr(headEnd + 4, length.value_or(std::string::npos));
  if (sameText(answer.header("Transfer-Encoding"), "chunked")) {
    auto joined = unchunked(answer.body);
    if (!joined) return std::unexpected(joined.error());
    answer.body = std::move(*joined);
  }
  return answer;
}

}  // namespace tesselctl::testing
