/*
 * Opens the callback's listening sockets through Winsock and words its errors. openListening takes
 * one socket through creation, options, bind and listen, then reads back the port it got; a
 * failing step returns its name together with the Winsock code. familyUnavailable later judges
 * that pair, and socketErrorText turns the code into the text shown to the user.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "loopback_listener_platform.hpp"
#include "util/system_text_windows.hpp"

namespace tesselctl::auth {

// Closes the socket held so far before taking over the new one; passing kInvalid just closes.
void UniqueSocket::reset(std::uintptr_t socket) {
  if (socket_ != kInvalid) {
    ::closesocket(static_cast<SOCKET>(socket_));
  }
  socket_ = socket;
}

std::string socketErrorText(int error) {
  switch (error) {
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAEACCES:
      return "permission denied";
    case WSAEADDRNOTAVAIL:
      return "cannot assign requested address";
    case WSAEAFNOSUPPORT:
      return "address family not supported by protocol";
    case WSAEINVAL:
      return "invalid argument";
    case WSAEMFILE:
      return "too many open files";
    case WSAENOBUFS:
      return "no buffer space available";
    case WSAENETDOWN:
      return "network is down";
    case WSAECONNRESET:
      return "connection reset by peer";
    case WSAECONNABORTED:
      return "software caused connection abort";
    case WSAENOTSOCK:
      return "socket operation on non-socket";
    default:
      break;
  }
  const std::string text = files::systemErrorText(static_cast<unsigned long>(error));
  // When the system has no text for the code, the number is still reported, as in "winsock error
  // 10061".
  return text.empty() ? "winsock error " + std::to_string(error) : text;
}

namespace platform {

std::expected<OpenedSocket, ListenFailure> openListening(LoopbackAddress address, int port) {
  const int family = address == LoopbackAddress::v4 ? AF_INET : AF_INET6;
  // Winsock is started by Asio's headers when the server's statics are made.
  // Overlapped, for the completion port the server serves it through; not
  // inherited by programs we start.
  UniqueSocket listening(
      ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!listening.valid()) {
    return std::unexpected(ListenFailure{"socket", ::WSAGetLastError()});
  }
  const SOCKET s = static_cast<SOCKET>(listening.get());
  // SO_REUSEADDR would let another program bind this very port as well and
  // take the callback; an exclusive bind refuses that.
  const BOOL one = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
    // The error code is read while the return value is built, before `listening` is destroyed;
    // closing the socket first could replace the code.
    return std::unexpected(ListenFailure{"setsockopt", ::WSAGetLastError()});
  }
  // Large enough and suitably aligned for either family's address. Zeroing it also leaves the IPv6
  // flow and scope fields, which are not set below, at 0.
  sockaddr_storage storage{};
  int length = 0;
  if (address == LoopbackAddress::v4) {
    auto& addr = reinterpret_cast<sockaddr_in&>(storage);
    addr.sin_family = AF_INET;
    // The cast loses nothing for 0 to 65535, the range listenOnce lets through. The address holds
    // the port in network byte order: 8000 (0x1F40) is stored as the bytes 1F 40.
    addr.sin_port = ::htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    length = sizeof addr;
  } else {
    // IPv6 only (the system's default, made sure of): the IPv4 side is a
    // socket of its own.
    const DWORD v6Only = 1;
    // Has to come before bind, which fixes whether the socket also covers IPv4.
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only), sizeof v6Only) != 0) {
      return std::unexpected(ListenFailure{"setsockopt", ::WSAGetLastError()});
    }
    auto& addr = reinterpret_cast<sockaddr_in6&>(storage);
    addr.sin6_family = AF_INET6;
    addr.sin6_port = ::htons(static_cast<u_short>(port));
    addr.sin6_addr = in6addr_loopback;
    length = sizeof addr;
  }
  if (::bind(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    return std::unexpected(ListenFailure{"bind", ::WSAGetLastError()});
  }
  if (::listen(s, SOMAXCONN) != 0) {
    return std::unexpected(ListenFailure{"listen", ::WSAGetLastError()});
  }
  // Goes in as the buffer's capacity and comes out as the address's size, so the value left from
  // bind must be replaced first.
  length = sizeof storage;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return std::unexpected(ListenFailure{"getsockname", ::WSAGetLastError()});
  }
  // For port 0 this is the one place where the chosen number is learned; listenOnce then uses it
  // for the IPv6 socket.
  const u_short bound = address == LoopbackAddress::v4 ? reinterpret_cast<const sockaddr_in&>(storage).sin_port
                                                       : reinterpret_cast<const sockaddr_in6&>(storage).sin6_port;
  return OpenedSocket{std::move(listening), ::ntohs(bound)};
}

// Compares the step names as text, so they must stay the same as those openListening reports. A
// port in use fails at "bind" with WSAEADDRINUSE and gives false, which makes listenOnce fail
// instead of going on with IPv4 alone.
bool familyUnavailable(const ListenFailure& failure) {
  return (failure.step == "socket" && (failure.error == WSAEAFNOSUPPORT || failure.error == WSAEPROTONOSUPPORT)) ||
         (failure.step == "bind" && failure.error == WSAEADDRNOTAVAIL);
}

}  // namespace platform
}  // namespace tesselctl::auth
