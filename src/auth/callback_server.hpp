// The loopback HTTP server of the browser login: a listener on 127.0.0.1 and
// a small server that answers each request through one handler. The HTTP
// library is used in callback_server.cpp only; nothing of it leaves there.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <cstdint>
#else
#include "util/unique_fd.hpp"
#endif

namespace tesselctl::auth {

#if defined(_WIN32)
// A Winsock socket that is closed on every way out. The SOCKET is kept as its
// integer value, so that this header needs no Winsock header.
class UniqueSocket {
 public:
  static constexpr std::uintptr_t kInvalid = ~std::uintptr_t{0};  // INVALID_SOCKET

  explicit UniqueSocket(std::uintptr_t socket = kInvalid) : socket_(socket) {}
  ~UniqueSocket() { reset(); }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }

  std::uintptr_t get() const { return socket_; }
  bool valid() const { return socket_ != kInvalid; }
  // Hands the socket over to the caller, who then closes it.
  std::uintptr_t release() {
    const std::uintptr_t socket = socket_;
    socket_ = kInvalid;
    return socket;
  }
  void reset(std::uintptr_t socket = kInvalid);

 private:
  std::uintptr_t socket_;
};
#else
using UniqueSocket = files::UniqueFd;
#endif

// A TCP socket bound to 127.0.0.1 and listening, not yet served.
class LoopbackListener {
 public:
  explicit LoopbackListener(UniqueSocket socket, int port) : socket_(std::move(socket)), port_(port) {}
  int port() const { return port_; }
  // Hands the socket over (to the server); the listener is empty afterwards.
  UniqueSocket release() { return std::move(socket_); }

 private:
  UniqueSocket socket_;
  int port_;
};

// Listens on "localhost:<port>" (bound as 127.0.0.1) for the first port of
// `ports` that can be bound, trying them in order. An empty list fails with
// "no port provided"; when every port fails, the error is the last attempt's
// ("listen tcp 127.0.0.1:<port>: bind: address already in use"). On Windows
// the port is bound for this socket alone (SO_EXCLUSIVEADDRUSE), so that no
// other program can bind it as well and take the browser's callback.
std::expected<LoopbackListener, std::string> listenerForFirstFreePort(std::span<const int> ports);

// One request as the handler sees it.
struct HttpRequest {
  std::string method;                  // as sent, e.g. "GET"
  std::string target;                  // as sent: path and query
  std::string path;                    // the target up to the first "?" or "#"
  std::optional<std::string> referer;  // the "Referer" header, when present
  std::string body;
};

// The answer to one request.
struct HttpAnswer {
  int status = 200;
  std::string contentType;  // empty: no Content-Type header
  std::string body;
};

// Answers one request. Runs on the server's thread and must not block: a
// handler that hands a result on does so without waiting for its taker.
using RequestHandler = std::function<HttpAnswer(const HttpRequest&)>;

// Told, on the server's thread, when serving ends with an error other than
// the normal end of a stopped server (the accept loop failed for good).
using ServeErrorSink = std::function<void(const std::string& error)>;

// Serves HTTP/1.1 on a listener from a thread of its own until stopped.
// Requests beyond the server's limits (request line and headers over 8 KiB,
// body over 1 MiB, a request or an answer not moving for 10 seconds) are
// refused or their connection closed; none of them reaches the handler.
class CallbackServer {
 public:
  CallbackServer(LoopbackListener listener, RequestHandler handler, ServeErrorSink onServeError);
  ~CallbackServer();  // stops, as stop() does
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Stops serving: the listener is closed so that no new connection is
  // accepted, connections waiting for a request are closed, and answers
  // already begun are finished (a client whose answer ends its connection is
  // given up to two seconds to close it first: the side that closes first
  // leaves the port in TIME_WAIT); then the thread is joined, so the port is
  // free and nothing of the server runs when it returns. Repeated calls do
  // nothing. The error is a failure to close the listener.
  std::expected<void, std::string> stop();

  // The error with which serving ended, once stop() has returned; none after
  // a normal stop.
  std::optional<std::string> serveError() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads `raw` as the bytes a client sent on one connection and gives the bytes
// of the server's answer to its first request, exactly as the server would
// write them (empty when the server would close the connection without an
// answer). For fuzzing and tests of the request handling.
std::string answerRawRequest(std::string_view raw, const RequestHandler& handler);

}  // namespace tesselctl::auth
