/*
 * Ends a login with at most one form POST, chosen by which tokens the set still holds. endSession
 * picks the endpoint and the form fields; post sends them and turns the answer into success or one
 * line of error text. The choice is made before sending, so a failed revocation is returned as the
 * error and the ID token is not tried after it.
 */
#include "session_end.hpp"

#include <chrono>
#include <map>

#include "domain.hpp"
#include "provider_answers.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace tesselctl::auth {
namespace {

std::expected<void, std::string> post(const std::string& endpoint, const std::map<std::string, std::string>& form) {
  auto answer = net::http::postForm(endpoint, net::url::encodeForm(form));
  if (!answer) {
    return std::unexpected("could not reach the identity provider: " + answer.error().text);
  }
  // RFC 7009: a token that is already invalid is answered with 200 as well.
  // The end-session endpoint answers with a page (200) or a redirect.
  if (answer->status >= 200 && answer->status < 400) {
    return {};
  }
  const std::string status = "status " + std::to_string(answer->status);
  // The body only serves to improve the message: if it does not parse to a JSON object, the reason
  // is the bare status, such as "status 503".
  const auto body = json::parse(answer->body);
  return std::unexpected("the identity provider refused to end the session: " +
                         (body && body->asObject() != nullptr ? refusalReason(*body, status) : status));
}

}  // namespace

std::expected<void, std::string> endSession(std::string_view keycloakDomain, std::string_view realm,
                                            std::string_view clientID, const Response& tokens) {
  if (!tokens.RefreshToken.empty() && !tokens.refreshTokenExpired(std::chrono::seconds(0))) {
    return post(
        revocationEndpoint(keycloakDomain, realm),
        {{"client_id", std::string(clientID)}, {"token", tokens.RefreshToken}, {"token_type_hint", "refresh_token"}});
  }
  if (!tokens.IDToken.empty()) {
    return post(endSessionEndpoint(keycloakDomain, realm),
                {{"client_id", std::string(clientID)}, {"id_token_hint", tokens.IDToken}});
  }
  return {};
}

}  // namespace tesselctl::auth
