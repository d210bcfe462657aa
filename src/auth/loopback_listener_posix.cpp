#include <cerrno>
#include <cstdint>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "loopback_listener_platform.hpp"
#include "util/files.hpp"

namespace tesselctl::auth {

std::string socketErrorText(int error) { return files::errnoText(error); }

namespace platform {
namespace {

UniqueSocket newSocket(int family) {
#ifdef SOCK_CLOEXEC
  return UniqueSocket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
  UniqueSocket fd(::socket(family, SOCK_STREAM, 0));
  if (fd.valid()) {
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  }
  return fd;
#endif
}

}  // namespace

std::expected<OpenedSocket, ListenFailure> openListening(LoopbackAddress address, int port) {
  const int family = address == LoopbackAddress::v4 ? AF_INET : AF_INET6;
  UniqueSocket fd = newSocket(family);
  if (!fd.valid()) {
    return std::unexpected(ListenFailure{"socket", errno});
  }
  // A port whose earlier connections are still in TIME_WAIT can be listened
  // on again at once; Linux still refuses a port that another socket listens on.
  const int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return std::unexpected(ListenFailure{"setsockopt", errno});
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address == LoopbackAddress::v4) {
    auto& addr = reinterpret_cast<sockaddr_in&>(storage);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof addr;
  } else {
    // IPv6 only: the IPv4 side is a socket of its own.
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
      return std::unexpected(ListenFailure{"setsockopt", errno});
    }
    auto& addr = reinterpret_cast<sockaddr_in6&>(storage);
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    length = sizeof addr;
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    return std::unexpected(ListenFailure{"bind", errno});
  }
  if (::listen(fd.get(), 128) != 0) {
    return std::unexpected(ListenFailure{"listen", errno});
  }
  length = sizeof storage;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return std::unexpected(ListenFailure{"getsockname", errno});
  }
  const std::uint16_t bound = address == LoopbackAddress::v4 ? reinterpret_cast<const sockaddr_in&>(storage).sin_port
                                                             : reinterpret_cast<const sockaddr_in6&>(storage).sin6_port;
  return OpenedSocket{std::move(fd), ntohs(bound)};
}

bool familyUnavailable(const ListenFailure& failure) {
  // No IPv6 in the kernel: the socket cannot be made. IPv6 switched off on
  // the loopback device: ::1 is no address of this host.
  return (failure.step == "socket" && (failure.error == EAFNOSUPPORT || failure.error == EPROTONOSUPPORT)) ||
         (failure.step == "bind" && failure.error == EADDRNOTAVAIL);
}

}  // namespace platform
}  // namespace tesselctl::auth
