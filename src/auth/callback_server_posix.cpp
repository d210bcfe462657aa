#include <cerrno>

#include <fcntl.h>

#include "callback_server_platform.hpp"

namespace tesselctl::auth::platform {

// The network errors are those that Linux passes on from a connection still
// in the queue.
bool temporaryAcceptError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

void keepFromChildren(std::uintptr_t socket) { ::fcntl(static_cast<int>(socket), F_SETFD, FD_CLOEXEC); }

}  // namespace tesselctl::auth::platform
