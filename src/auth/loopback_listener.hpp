// The listening sockets of the browser login's callback: one port, held on
// 127.0.0.1 and, where the system has IPv6 loopback, on ::1 as well. The
// browser is sent to "localhost", which it may resolve to either address; a
// port held on one of them only would let another program take the other
// and receive the browser's callback, tokens included.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "unique_socket_windows.hpp"
#else
#include "util/unique_fd.hpp"
#endif

namespace tesselctl::auth {

#if !defined(_WIN32)
// A listening socket is a file descriptor (Windows: unique_socket_windows.hpp).
using UniqueSocket = files::UniqueFd;
#endif

// Which loopback address a socket is bound to.
enum class LoopbackAddress { v4, v6 };

// "127.0.0.1:<port>" or "[::1]:<port>".
std::string loopbackAddressText(LoopbackAddress address, int port);

// One listening socket of a LoopbackListener.
struct ListeningSocket {
  UniqueSocket socket;
  LoopbackAddress address;
};

// The sockets listening on one port, not yet served: 127.0.0.1 always, ::1
// unless the system has no IPv6 loopback.
class LoopbackListener {
 public:
  LoopbackListener(std::vector<ListeningSocket> sockets, int port) : sockets_(std::move(sockets)), port_(port) {}
  int port() const { return port_; }
  // Hands the sockets over (to the server); the listener is empty afterwards.
  std::vector<ListeningSocket> release() { return std::move(sockets_); }

 private:
  std::vector<ListeningSocket> sockets_;
  int port_;
};

// Listens on "localhost:<port>" for the first port of `ports` that can be
// held on 127.0.0.1 and on ::1, trying them in order; a port taken on either
// address counts as taken. A system without IPv6 loopback is served on
// 127.0.0.1 alone. Port 0 asks the system for a free port. An empty list
// fails with "no port provided"; when every port fails, the error is the
// last attempt's ("listen tcp 127.0.0.1:<port>: bind: address already in
// use", or "listen tcp [::1]:<port>: ..."). On Windows both sockets are bound
// for themselves alone (SO_EXCLUSIVEADDRUSE), so that no other program can
// bind the port beside them.
std::expected<LoopbackListener, std::string> listenerForFirstFreePort(std::span<const int> ports);

// The text of a socket error (errno, or a Winsock error), worded as the
// POSIX program words it where Windows has the same failure.
std::string socketErrorText(int error);

}  // namespace tesselctl::auth
