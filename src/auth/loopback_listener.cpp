/*
 * Gets the login's callback port by walking the candidate list until one can be held.
 * listenerForFirstFreePort tries each port through listenOn, which repeats listenOnce for a port
 * the system chooses; listenOnce opens the IPv4 socket and then its IPv6 partner on the same
 * number. The system calls themselves are behind the platform namespace.
 */
#include "loopback_listener.hpp"

#include "loopback_listener_platform.hpp"

namespace tesselctl::auth {
namespace {

// A port the system chose for 127.0.0.1 may be taken on ::1 by chance; the
// choice is made again a few times before that counts as a failure.
constexpr int kChosenPortAttempts = 8;

std::string failureText(LoopbackAddress address, int port, const platform::ListenFailure& failure) {
  return "listen tcp " + loopbackAddressText(address, port) + ": " + failure.step + ": " +
         socketErrorText(failure.error);
}

std::expected<LoopbackListener, std::string> listenOnce(int port) {
  // Checked before the platform code narrows the port to 16 bits, where 65536 would turn into 0
  // and ask for a port of the system's choice.
  if (port < 0 || port > 65535) {
    return std::unexpected("listen tcp " + loopbackAddressText(LoopbackAddress::v4, port) + ": invalid port");
  }
  auto v4 = platform::openListening(LoopbackAddress::v4, port);
  if (!v4) {
    return std::unexpected(failureText(LoopbackAddress::v4, port, v4.error()));
  }
  std::vector<ListeningSocket> sockets;
  sockets.push_back({std::move(v4->socket), LoopbackAddress::v4});
  // Asks for the port IPv4 was given, not for `port`: with 0 the system would choose a second,
  // unrelated number.
  auto v6 = platform::openListening(LoopbackAddress::v6, v4->port);
  if (v6) {
    sockets.push_back({std::move(v6->socket), LoopbackAddress::v6});
  } else if (!platform::familyUnavailable(v6.error())) {
    return std::unexpected(failureText(LoopbackAddress::v6, v4->port, v6.error()));
  }
  return LoopbackListener(std::move(sockets), v4->port);
}

std::expected<LoopbackListener, std::string> listenOn(int port) {
  auto listener = listenOnce(port);
  // The call above is attempt 0, so port 0 gets up to eight tries; a fixed port gets one.
  for (int attempt = 1; port == 0 && !listener && attempt < kChosenPortAttempts; ++attempt) {
    listener = listenOnce(port);
  }
  return listener;
}

}  // namespace

std::string loopbackAddressText(LoopbackAddress address, int port) {
  return (address == LoopbackAddress::v4 ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
}

std::expected<LoopbackListener, std::string> listenerForFirstFreePort(std::span<const int> ports) {
  if (ports.empty()) {
    return std::unexpected(std::string("no port provided"));
  }
  std::string lastError;
  for (const int port : ports) {
    auto listener = listenOn(port);
    if (listener) {
      return listener;
    }
    // Overwritten by each failure, so the caller sees the last port's error.
    lastError = std::move(listener.error());
  }
  return std::unexpected(lastError);
}

}  // namespace tesselctl::auth
