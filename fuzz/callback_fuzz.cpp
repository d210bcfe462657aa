// The login's loopback server reading hostile requests: whatever a client
// sends, the request is answered or its connection closed, and a POST hands
// the login at most one event of the kind its flow allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/callback.hpp"
#include "auth/callback_server.hpp"

using namespace tesselctl::auth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the flow; the rest is what the client sent.
  const auto flow = static_cast<Flow>(data[0] % 3);
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  LoginEvents events;
  const std::string answer =
      answerRawRequest(raw, [&](const HttpRequest& request) { return callbackAnswer(flow, request, events); });
  if (!answer.empty() && !answer.starts_with("HTTP/1.")) {
    std::abort();
  }
  const auto event = events.waitFirst(std::chrono::steady_clock::now());
  if (event) {
    const bool allowed = std::holds_alternative<LoginFailure>(*event) ||
                         (flow == Flow::ImplicitFlow && std::holds_alternative<keycloakImplicitResponse>(*event)) ||
                         (flow == Flow::PKCECodeFlow && std::holds_alternative<CodeReceived>(*event));
    if (!allowed || flow == static_cast<Flow>(2)) {
      std::abort();
    }
  }
  return 0;
}
