// What the login's loopback server answers on "/callback", and how a
// result reaches the waiting login.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "callback_server.hpp"
#include "login.hpp"
#include "provider_answers.hpp"

namespace tesselctl::auth {

// An authorization code (code flow), read from the page's "Referer".
struct CodeReceived {
  std::string code;
};

// A failure handed to the login: from the callback, or the server's own.
struct LoginFailure {
  std::string message;
};

using LoginEvent = std::variant<CodeReceived, keycloakImplicitResponse, LoginFailure>;

// The hand-over between the callback and the waiting login. The login takes
// exactly one event, the first one offered; later ones are dropped. An offer
// never waits, so a callback that has a result after the login stopped
// waiting cannot hold up the server's stop.
class LoginEvents {
 public:
  // Hands `event` over, unless an event was offered before.
  void offer(LoginEvent event);

  // The first event, waiting for it until `deadline`; none when the deadline
  // passed first. Every later offer is dropped.
  std::optional<LoginEvent> waitFirst(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable offered_;
  std::optional<LoginEvent> event_;
  bool done_ = false;  // an event was offered (and is being or has been taken)
};

// The callback page: an element "message" showing "one sec...", and a script
// that posts the pairs of its URL's fragment back to its own URL as a JSON
// object and then shows the outcome, values as plain text.
std::string_view callbackPage();

// Answers one request of the login's server on `port`. A request whose Host
// is not the callback's own ("localhost", "127.0.0.1" or "[::1]" with
// `port`: another name reaching us is DNS rebinding), and a POST whose Origin
// is present and not the callback's own origin (a page of another site), get
// 403 and hand nothing over. Otherwise 404 for any path but "/callback";
// there the page for GET, 200 with an empty body for every other method. A
// POST also hands its result to `events` by `flow`: the implicit flow's
// record (or "error decoding keycloak response: …", "keycloak error:
// <description>"), the code flow's code from the Referer's query (or "error
// decoding referer url: …"); other flows hand over nothing.
HttpAnswer callbackAnswer(Flow flow, int port, const HttpRequest& request, LoginEvents& events);

}  // namespace tesselctl::auth
