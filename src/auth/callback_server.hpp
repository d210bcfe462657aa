// The loopback HTTP server of the browser login: a small server that answers
// each request on the login's listener (loopback_listener.hpp) through one
// handler. The HTTP library stays inside the server's own files
// (callback_http.hpp); nothing of it leaves them.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "loopback_listener.hpp"

namespace tesselctl::auth {

// One request as the handler sees it.
struct HttpRequest {
  std::string method;                  // as sent, e.g. "GET"
  std::string target;                  // as sent: path and query
  std::string path;                    // the target up to the first "?" or "#"
  std::optional<std::string> host;     // the "Host" header, when present
  std::optional<std::string> origin;   // the "Origin" header, when present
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

// How many connections the server keeps open at once: plenty for one
// browser, and a bound on what a flood of connections can hold.
inline constexpr std::size_t kConnectionLimit = 64;

// Serves HTTP/1.1 on every socket of a listener from a thread of its own
// until stopped. Requests beyond the server's limits (request line and
// headers over 8 KiB, body over 1 MiB, a request or an answer not moving for
// 10 seconds) are refused or their connection closed; none of them reaches
// the handler. A connection beyond kConnectionLimit takes the place of the
// open connection that has waited longest for its request, if that one has
// waited a second or more; otherwise it is closed as soon as it is accepted.
class CallbackServer {
 public:
  CallbackServer(LoopbackListener listener, RequestHandler handler, ServeErrorSink onServeError);
  ~CallbackServer();  // stops, as stop() does
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Stops serving: the listener is closed so that no new connection is
  // accepted, connections waiting for a request are closed, and answers
  // already begun are finished (a client whose answer ends its connection is
  // given up to two seconds to read it and close first); then the thread is
  // joined, so the port can be listened on again and nothing of the server
  // runs when it returns. Repeated calls do nothing. The error is a failure to close the listener. Never called from
  // the handler or the error sink: it waits for the thread they run on.
  std::expected<void, std::string> stop();

  // The error with which serving ended, once stop() has returned; none after
  // a normal stop.
  std::optional<std::string> serveError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tesselctl::auth
