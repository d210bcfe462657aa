#include <winsock2.h>
#include <windows.h>

#include "callback_server_platform.hpp"

namespace tesselctl::auth::platform {

bool temporaryAcceptError(int error) {
  switch (error) {
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return true;
    default:
      return false;
  }
}

// The listener was made not inheritable, but an accepted socket is a new
// handle.
void keepFromChildren(std::uintptr_t socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace tesselctl::auth::platform
