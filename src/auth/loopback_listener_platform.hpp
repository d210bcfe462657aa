// The system calls behind loopback_listener.hpp, one file per platform
// (loopback_listener_posix.cpp, loopback_listener_windows.cpp).
#pragma once

#include <expected>
#include <string>

#include "loopback_listener.hpp"

namespace tesselctl::auth::platform {

// A step of opening a listening socket that failed.
struct ListenFailure {
  std::string step;  // "socket", "setsockopt", "bind", "listen", "getsockname"
  int error = 0;     // errno, or the Winsock error
};

// A socket listening on `address` at `port` (0: a port the system chooses),
// not inherited by programs we start; and the port it got.
struct OpenedSocket {
  UniqueSocket socket;
  int port = 0;
};
std::expected<OpenedSocket, ListenFailure> openListening(LoopbackAddress address, int port);

// Whether the failure says that the system has no loopback address of that
// family (IPv6 switched off or not built in), as opposed to a port in use.
bool familyUnavailable(const ListenFailure& failure);

}  // namespace tesselctl::auth::platform
