// What the callback server's accept loop asks of the system, one file per
// platform (callback_server_posix.cpp, callback_server_windows.cpp).
#pragma once

#include <cstdint>

namespace tesselctl::auth::platform {

// Whether an accept that failed with `error` (errno, or the Winsock error)
// says nothing about the listener itself: the next accept may well succeed,
// so serving goes on after a pause.
bool temporaryAcceptError(int error);

// Marks an accepted connection's socket (a descriptor, or a SOCKET's value)
// so that programs we start do not inherit it: the browser must not hold a
// connection, and with it the port, open after we close it.
void keepFromChildren(std::uintptr_t socket);

}  // namespace tesselctl::auth::platform
