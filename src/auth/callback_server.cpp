#include "callback_server.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "callback_http.hpp"
#include "callback_server_platform.hpp"

namespace tesselctl::auth {

using namespace callback_http;

namespace {

constexpr std::chrono::seconds kIdleLimit{10};
// How long a client is given to close the connection after an answer that
// ends it (see Session).
constexpr std::chrono::seconds kLingerLimit{2};
// A connection that has waited this long for its request may make room for a
// new one when kConnectionLimit are open: a browser sends its request at
// once, so a flood of idle connections cannot lock the browser out.
constexpr std::chrono::seconds kEvictableAfter{1};
constexpr std::chrono::milliseconds kFirstBackoff{5};
constexpr std::chrono::milliseconds kLastBackoff{1000};

std::string errorText(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return socketErrorText(ec.value());
  }
  return ec.message();
}

}  // namespace

// Everything below runs on the server's thread, except the constructor and
// stop(), which hand their work over through the io_context.
struct CallbackServer::Impl {
  class Session;

  // One listening socket and its accept loop.
  struct Acceptor {
    Acceptor(asio::io_context& io, LoopbackAddress bound, int port)
        : acceptor(io), backoffTimer(io), address("tcp " + loopbackAddressText(bound, port)) {}
    tcp::acceptor acceptor;
    asio::steady_timer backoffTimer;
    std::chrono::milliseconds backoff{0};
    std::string address;  // "tcp 127.0.0.1:<port>", for messages
  };

  Impl(RequestHandler h, ServeErrorSink sink) : handler(std::move(h)), onServeError(std::move(sink)) {}

  void acceptAll(Acceptor& a);
  void retryAfterBackoff(Acceptor& a);
  // Serves `connection`, unless kConnectionLimit connections are open.
  void serve(tcp::socket connection);
  void failServing(const std::string& error);
  std::optional<std::string> shutDown();

  RequestHandler handler;
  ServeErrorSink onServeError;
  // Declared before the io_context: handlers that the io_context destroys
  // hold sessions, whose destructors leave this set.
  std::unordered_set<Session*> sessions;
  asio::io_context io{1};
  // Keeps run() going after a failed accept loop, until stop() posts its work.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::unique_ptr<Acceptor>> acceptors;
  bool stopping = false;
  bool failed = false;  // serving failed; the other accept loops stop too

  std::mutex stopMutex;  // one stop() at a time
  bool stopped = false;
  mutable std::mutex errorMutex;
  std::optional<std::string> serveError;
  std::thread thread;
};

// One connection: reads requests one after the other (keep-alive), answers
// each, and ends when the client, a limit or stop() ends it.
class CallbackServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(CallbackServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    server_.sessions.insert(this);
  }
  ~Session() { server_.sessions.erase(this); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() { readRequest(); }

  // Ends the connection if it waits for a request (idle or with part of one);
  // answers being written, and clients given the time to close after the last
  // answer, are left to finish within their limits.
  void closeIfWaiting() {
    if (waiting_) {
      close();
    }
  }

  bool isOpen() { return stream_.socket().is_open(); }

  // Since when the connection has waited for (the rest of) a request; none
  // when it is not waiting.
  std::optional<std::chrono::steady_clock::time_point> waitingSince() const {
    return waiting_ ? std::optional(waitingSince_) : std::nullopt;
  }

 private:
  void readRequest() {
    if (server_.stopping) {
      close();
      return;
    }
    parser_.emplace();
    applyLimits(*parser_);
    waiting_ = true;
    waitingSince_ = std::chrono::steady_clock::now();
    stream_.expires_after(kIdleLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
  }

  void onRequest(const beast::error_code& ec) {
    waiting_ = false;
    // Closed by stop() or by the read limit: whatever was read is dropped.
    if (!stream_.socket().is_open()) {
      return;
    }
    if (ec) {
      if (auto refusal = refusalFor(ec)) {
        send(std::move(*refusal));
      } else {
        close();
      }
      return;
    }
    send(answerRequest(parser_->get(), server_.handler));
  }

  void send(Response answer) {
    answer_ = std::move(answer);
    stream_.expires_after(kIdleLimit);
    http::async_write(stream_, answer_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onSent(ec); });
  }

  void onSent(const beast::error_code& ec) {
    if (ec || !stream_.socket().is_open()) {
      close();
    } else if (!answer_.keep_alive()) {
      lingerUntil_ = std::chrono::steady_clock::now() + kLingerLimit;
      awaitClientClose();
    } else {
      readRequest();
    }
  }

  // Reads and drops whatever the client still sends until it closes (or the
  // time runs out): closing with its input unread would reset the connection,
  // which could destroy the answer before the client has read it.
  void awaitClientClose() {
    stream_.expires_at(lingerUntil_);
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) {
        self->awaitClientClose();
      } else {
        self->close();
      }
    });
  }

  // Cancels the pending read or write; its handler then lets go of the session.
  void close() {
    waiting_ = false;
    if (!stream_.socket().is_open()) {
      return;
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  CallbackServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Response answer_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point waitingSince_;
  std::chrono::steady_clock::time_point lingerUntil_;
  std::array<char, 4096> discard_{};
};

// Takes one connection at a time, then asks for the next; a failure that may
// pass tries again after a pause that grows while it lasts.
void CallbackServer::Impl::acceptAll(Acceptor& a) {
  a.acceptor.async_accept([this, &a](beast::error_code ec, tcp::socket connection) {
    if (stopping || failed) {
      return;
    }
    if (ec) {
      if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) {
        acceptAll(a);  // a client that gave up while still in the queue
      } else if (ec.category() == boost::system::system_category() && platform::temporaryAcceptError(ec.value())) {
        retryAfterBackoff(a);
      } else {
        failServing("accept " + a.address + ": " + errorText(ec));
      }
      return;
    }
    a.backoff = std::chrono::milliseconds(0);
    platform::keepFromChildren(static_cast<std::uintptr_t>(connection.native_handle()));
    serve(std::move(connection));
    acceptAll(a);
  });
}

void CallbackServer::Impl::retryAfterBackoff(Acceptor& a) {
  a.backoff = a.backoff.count() == 0 ? kFirstBackoff : std::min(a.backoff * 2, kLastBackoff);
  a.backoffTimer.expires_after(a.backoff);
  a.backoffTimer.async_wait([this, &a](beast::error_code ec) {
    if (!stopping && !failed && !ec) {
      acceptAll(a);
    }
  });
}

// At the limit, the connection that has waited longest for its request makes
// room, if it has waited kEvictableAfter; otherwise the new connection is
// closed at once, before anything is read. Sessions being closed stay in the
// set until their handlers have run, so they are not counted.
void CallbackServer::Impl::serve(tcp::socket connection) {
  std::size_t open = 0;
  Session* longestWaiting = nullptr;
  std::chrono::steady_clock::time_point since;
  for (Session* session : sessions) {
    if (!session->isOpen()) {
      continue;
    }
    ++open;
    const auto waiting = session->waitingSince();
    if (waiting && (longestWaiting == nullptr || *waiting < since)) {
      longestWaiting = session;
      since = *waiting;
    }
  }
  if (open >= kConnectionLimit) {
    if (longestWaiting == nullptr || std::chrono::steady_clock::now() - since < kEvictableAfter) {
      beast::error_code ignored;
      connection.close(ignored);
      return;
    }
    longestWaiting->closeIfWaiting();
  }
  std::make_shared<Session>(*this, std::move(connection))->start();
}

// No new connections are taken any more, on any of the sockets; the
// connections already open are still answered until stop().
void CallbackServer::Impl::failServing(const std::string& error) {
  if (failed) {
    return;
  }
  failed = true;
  for (auto& a : acceptors) {
    a->backoffTimer.cancel();
  }
  {
    std::lock_guard lock(errorMutex);
    serveError = error;
  }
  if (onServeError) {
    onServeError(error);
  }
}

std::optional<std::string> CallbackServer::Impl::shutDown() {
  stopping = true;
  std::optional<std::string> closeError;
  for (auto& a : acceptors) {
    a->backoffTimer.cancel();
    if (a->acceptor.is_open()) {
      beast::error_code ec;
      a->acceptor.close(ec);
      if (ec && !closeError) {
        closeError = "close " + a->address + ": " + errorText(ec);
      }
    }
  }
  // Sessions leave the set only when their handlers have run, which is not
  // during this loop; the copy is for clarity, not safety.
  const std::vector<Session*> open(sessions.begin(), sessions.end());
  for (Session* session : open) {
    session->closeIfWaiting();
  }
  return closeError;
}

CallbackServer::CallbackServer(LoopbackListener listener, RequestHandler handler, ServeErrorSink onServeError)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(onServeError))) {
  Impl& s = *impl_;
  const int port = listener.port();
  std::optional<std::string> assignError;
  for (ListeningSocket& held : listener.release()) {
    auto& a = *s.acceptors.emplace_back(std::make_unique<Impl::Acceptor>(s.io, held.address, port));
    const tcp protocol = held.address == LoopbackAddress::v4 ? tcp::v4() : tcp::v6();
    beast::error_code ec;
    a.acceptor.assign(protocol, static_cast<tcp::acceptor::native_handle_type>(held.socket.get()), ec);
    if (a.acceptor.is_open()) {
      (void)held.socket.release();  // the acceptor owns it now
    }
    if (ec && !assignError) {
      assignError = "serve " + a.address + ": " + errorText(ec);
    }
  }
  if (assignError) {
    asio::post(s.io, [&s, error = *assignError] { s.failServing(error); });
  } else {
    for (auto& a : s.acceptors) {
      asio::post(s.io, [&s, &a = *a] { s.acceptAll(a); });
    }
  }
  s.thread = std::thread([&s] {
    for (;;) {
      try {
        s.io.run();
        return;
      } catch (const std::exception&) {
        // A failure inside one connection's work (say, out of memory) must not
        // end the program; that connection's handler is gone, the rest go on.
      }
    }
  });
}

CallbackServer::~CallbackServer() { (void)stop(); }

std::expected<void, std::string> CallbackServer::stop() {
  Impl& s = *impl_;
  std::lock_guard lock(s.stopMutex);
  if (s.stopped) {
    return {};
  }
  s.stopped = true;
  std::optional<std::string> closeError;
  asio::post(s.io, [&s, &closeError] { closeError = s.shutDown(); });
  s.work.reset();
  s.thread.join();
  if (closeError) {
    return std::unexpected(*closeError);
  }
  return {};
}

std::optional<std::string> CallbackServer::serveError() const {
  std::lock_guard lock(impl_->errorMutex);
  return impl_->serveError;
}

}  // namespace tesselctl::auth
