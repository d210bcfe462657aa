#include "login.hpp"

#include <iostream>
#include <map>
#include <optional>

#include "browser.hpp"
#include "callback.hpp"
#include "callback_server.hpp"
#include "domain.hpp"
#include "login_values.hpp"
#include "process.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace tesselctl::auth {
namespace {

// Stops the server on the login's ordinary ways out; on its error paths the
// server's destructor stops it and a failure to stop no longer matters.
std::expected<void, std::string> stopServer(CallbackServer& server) {
  auto stopped = server.stop();
  if (!stopped) {
    return std::unexpected("error shuting down http server:\n" + stopped.error());
  }
  return {};
}

// The code flow's exchange of `code` at the token endpoint.
std::expected<keycloakCodeResponse, std::string> exchangeCode(const LoginInputs& in, const std::string& code,
                                                              const std::string& verifier,
                                                              const std::string& redirectURI) {
  const std::map<std::string, std::string> form{
      {"client_id", in.name},        {"code", code},
      {"code_verifier", verifier},   {"grant_type", "authorization_code"},
      {"redirect_uri", redirectURI}, {"response_type", "id_token"},
  };
  auto answer = net::http::postForm(tokenEndpoint(in.keycloakDomain, in.realm), net::url::encodeForm(form));
  if (!answer) {
    // Once the answer's status has come, the request was made: what failed
    // is reading the answer.
    const char* stage =
        answer.error().status != 0 ? "decoding token endpoint response failed: " : "token request failed: ";
    return std::unexpected(stage + answer.error().text);
  }
  // The status is not looked at: a refusal carries its description in the
  // body, which processCodeResponse reports.
  auto decoded = decodeCodeResponse(answer->body);
  if (!decoded) {
    return std::unexpected("decoding token endpoint response failed: " + decoded.error());
  }
  return decoded;
}

}  // namespace

std::expected<Response, std::string> browserLogin(const LoginInputs& in) {
  TokenStore& store = storeOr(in.store);
  // Declared before the server, so that it outlives every callback.
  LoginEvents events;

  auto listener = listenerForFirstFreePort(in.ports);
  if (!listener) {
    return std::unexpected(listener.error());
  }
  const int port = listener->port();
  const Flow flow = in.flow;
  CallbackServer server(
      std::move(*listener),
      [flow, port, &events](const HttpRequest& request) { return callbackAnswer(flow, port, request, events); },
      [&events](const std::string& error) { events.offer(LoginFailure{error}); });

  const std::string callbackHost = "http://localhost:" + std::to_string(port);
  const std::string redirectURI = callbackHost + "/callback";

  auto nonce = generateNonce();
  if (!nonce) {
    return std::unexpected(nonce.error());
  }

  // Both flows send the same five pairs but for the response type; the code
  // flow adds its challenge. Any other flow sends none.
  std::map<std::string, std::string> params;
  std::string verifier;
  if (flow == Flow::ImplicitFlow || flow == Flow::PKCECodeFlow) {
    params = {{"response_type", flow == Flow::ImplicitFlow ? "token+id_token" : "code"},
              {"client_id", in.name},
              {"scope", joinScopes(in.scopes, '+')},
              {"redirect_uri", redirectURI},
              {"nonce", *nonce}};
  }
  if (flow == Flow::PKCECodeFlow) {
    auto created = createVerifier();
    if (!created) {
      return std::unexpected(created.error());
    }
    verifier = std::move(*created);
    auto challenge = createChallenge(verifier);
    if (!challenge) {
      return std::unexpected(challenge.error());
    }
    std::cout << redirectURI << "\n";
    params.emplace("code_challenge", std::move(*challenge));
    params.emplace("code_challenge_method", "S256");
  }
  const std::string authURL = setURLParams(in.keycloakAuthURL, params);

  if (auto opened = openURL(authURL); !opened) {
    return std::unexpected("failed to open authentication URL:\n" + opened.error());
  }
  if (in.dialog == Dialog::Shown) {
    std::cout << authURL << "\n"
              << "Go to your browser for authentication.\n";
  }
  std::cout << std::flush;

  const auto deadline = std::chrono::steady_clock::now() + in.timeout;
  std::optional<LoginEvent> event = events.waitFirst(deadline);
  if (auto stopped = stopServer(server); !stopped) {
    return std::unexpected(stopped.error());
  }

  if (!event) {
    if (auto failed = server.serveError()) {
      return std::unexpected("error while shutting down http server after timeout:\n" + *failed);
    }
    return std::unexpected(std::string("timeout while authorizing"));
  }
  if (auto* failure = std::get_if<LoginFailure>(&*event)) {
    return std::unexpected(failure->message);
  }

  const ScopeList scopes = in.scopes;
  if (auto* received = std::get_if<CodeReceived>(&*event)) {
    auto answer = exchangeCode(in, received->code, verifier, redirectURI);
    if (!answer) {
      return std::unexpected(answer.error());
    }
    if (auto failed = server.serveError()) {
      return std::unexpected(*failed);
    }
    auto tokens = processCodeResponse(*answer, in.jwks, *nonce, scopes);
    if (!tokens) {
      return std::unexpected(tokens.error());
    }
    store.keep(in.hash, *tokens);
    return tokens;
  }

  auto tokens = processImplicitResponse(std::get<keycloakImplicitResponse>(*event), in.jwks, *nonce, scopes);
  if (!tokens) {
    return std::unexpected(tokens.error());
  }
  store.keep(in.hash, *tokens);
  // The new set is in the cache even when serving had failed meanwhile.
  if (auto failed = server.serveError()) {
    return std::unexpected(*failed);
  }
  return tokens;
}

}  // namespace tesselctl::auth
