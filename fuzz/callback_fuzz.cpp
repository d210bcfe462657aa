// The login's loopback server reading hostile requests: whatever a client
// sends, the request is answered or its connection closed, and a POST hands
// the login at most one event of the kind its flow allows, and only when the
// request names the callback's own host (and origin, when it has one).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/callback.hpp"
#include "auth/callback_exchange.hpp"

using namespace tesselctl::auth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the flow; the rest is what the client sent.
  const auto flow = static_cast<Flow>(data[0] % 3);
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr int kPort = 58632;
  LoginEvents events;
  bool own = false;
  const std::string answer = answerRawRequest(raw, [&](const HttpRequest& request) {
    const auto lower = [](std::string text) {
      for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      return text;
    };
    const auto authority = [](const std::string& a) {
      return a == "localhost:58632" || a == "127.0.0.1:58632" || a == "[::1]:58632";
    };
    own = request.host && authority(lower(*request.host)) &&
          (!request.origin ||
           (lower(*request.origin).starts_with("http://") && authority(lower(*request.origin).substr(7))));
    return callbackAnswer(flow, kPort, request, events);
  });
  if (!answer.empty() && !answer.starts_with("HTTP/1.")) {
    std::abort();
  }
  const auto event = events.waitFirst(std::chrono::steady_clock::now());
  if (event) {
    const bool allowed = std::holds_alternative<LoginFailure>(*event) ||
                         (flow == Flow::ImplicitFlow && std::holds_alternative<keycloakImplicitResponse>(*event)) ||
                         (flow == Flow::PKCECodeFlow && std::holds_alternative<CodeReceived>(*event));
    if (!allowed || flow == static_cast<Flow>(2) || !own) {
      std::abort();
    }
  }
  return 0;
}
