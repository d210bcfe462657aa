// The browser login: the interactive last step of Authenticate. It serves
// the callback on a loopback port, sends the user's browser to the
// provider's authorization endpoint and waits for the answer to come back
// through the browser.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "jwks.hpp"
#include "response.hpp"
#include "token_store.hpp"

namespace tesselctl::auth {

// Which OpenID Connect flow the login uses. Values other than the two named
// ones are accepted; such a login gets no answer and ends at its time limit.
enum class Flow : int {
  ImplicitFlow = 0,  // the tokens come back in the redirect's fragment
  PKCECodeFlow = 1,  // a code comes back in the redirect's query and is exchanged
};

// Whether the login prints the authorization URL and its instruction.
enum class Dialog { Shown, Disabled };

// How long the login waits for the browser's answer.
inline constexpr std::chrono::milliseconds kLoginTimeout = std::chrono::seconds(180);

struct LoginInputs {
  std::string keycloakAuthURL;  // the authorization endpoint
  std::string keycloakDomain;   // normalised, for the token endpoint of the code flow
  std::string realm;
  Flow flow = Flow::ImplicitFlow;
  std::string name;        // the OpenID client id
  std::vector<int> ports;  // candidate callback ports, in order of preference
  Dialog dialog = Dialog::Shown;
  std::vector<std::string> scopes;  // already holding "openid"
  KeySet jwks;
  std::string hash;  // the cache key the new token set is stored under
  std::chrono::milliseconds timeout = kLoginTimeout;
  TokenStore* store = nullptr;  // where the new set is kept; none: the file store
};

// Runs the login and gives the verified token set, already kept in the
// inputs' store.
// The callback server is stopped on every way out, so its port is free and
// none of its threads runs when this returns. Errors: "no port provided" or
// the last port's listen error; the random source's; "failed to open
// authentication URL:\n<cause>"; the callback's "error decoding keycloak
// response: …", "keycloak error: …", "error decoding referer url: …"; "token
// request failed: …" (no answer came), "decoding token endpoint response
// failed: …" (an answer came but holds no token record: not one, cut short
// after its status, or too large); the verifier's (processImplicitResponse,
// processCodeResponse); "error shuting down http server:\n…"; "timeout while
// authorizing" and "error while shutting down http server after timeout:\n…".
std::expected<Response, std::string> browserLogin(const LoginInputs& in);

// How a login happens: what Authenticate runs when neither the store nor a
// refresh gives a usable set. The browser login is the kind there is; a login
// without a browser is another.
class LoginStep {
 public:
  virtual ~LoginStep() = default;
  // Logs in as `in` describes and gives the verified token set, which it
  // has kept in the inputs' store under `in.hash`.
  virtual std::expected<Response, std::string> logIn(const LoginInputs& in) = 0;
};

// browserLogin as a LoginStep: the step a Client runs unless given another.
class BrowserLoginStep final : public LoginStep {
 public:
  std::expected<Response, std::string> logIn(const LoginInputs& in) override { return browserLogin(in); }
};

}  // namespace tesselctl::auth
