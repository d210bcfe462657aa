#include "session_end.hpp"

#include <chrono>
#include <map>

#include "domain.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"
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
  std::string why = "status " + std::to_string(answer->status);
  if (auto body = json::parse(answer->body); body && body->asObject() != nullptr) {
    const json::Value* description = body->find("error_description");
    const json::Value* error = body->find("error");
    if (description != nullptr && description->asString() != nullptr && !description->asString()->empty()) {
      why = *description->asString();
    } else if (error != nullptr && error->asString() != nullptr) {
      why = *error->asString();
    }
  }
  return std::unexpected("the identity provider refused to end the session: " + why);
}

}  // namespace

std::expected<SessionEnd, std::string> endSession(std::string_view keycloakDomain, std::string_view realm,
                                                  std::string_view clientID, const Response& tokens) {
  if (!tokens.RefreshToken.empty() && !tokens.refreshTokenExpired(std::chrono::seconds(0))) {
    auto revoked = post(
        revocationEndpoint(keycloakDomain, realm),
        {{"client_id", std::string(clientID)}, {"token", tokens.RefreshToken}, {"token_type_hint", "refresh_token"}});
    if (!revoked) {
      return std::unexpected(revoked.error());
    }
    return SessionEnd::Revoked;
  }
  if (!tokens.IDToken.empty()) {
    auto ended = post(endSessionEndpoint(keycloakDomain, realm),
                      {{"client_id", std::string(clientID)}, {"id_token_hint", tokens.IDToken}});
    if (!ended) {
      return std::unexpected(ended.error());
    }
    return SessionEnd::EndedSession;
  }
  return SessionEnd::NothingToEnd;
}

}  // namespace tesselctl::auth
