// The callback server's request handling without a socket, for fuzzing and
// tests (callback_exchange.cpp). The login serves through callback_server.hpp.
#pragma once

#include <string>
#include <string_view>

#include "callback_server.hpp"

namespace tesselctl::auth {

// Reads `raw` as the bytes a client sent on one connection and gives the bytes
// of the server's answer to its first request, exactly as the server would
// write them (empty when the server would close the connection without an
// answer).
std::string answerRawRequest(std::string_view raw, const RequestHandler& handler);

}  // namespace tesselctl::auth
