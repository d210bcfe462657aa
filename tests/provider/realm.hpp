// The one realm that tessel_test_provider serves: its signing key, the
// authorization codes and refresh tokens it has handed out, and the answers
// of its endpoints. Knows nothing of HTTP transport; provider_main.cpp feeds
// it decoded requests and writes its answers.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "test_keys.hpp"
#include "url_form.hpp"

namespace tesselctl::testing {

struct RealmSettings {
  std::string issuer;    // "https://localhost:<port>/auth/realms/<realm>"
  std::string clientId;  // the only client the realm knows
  // Roles of the backend client in "resource_access"; none: no such claim in the ID token.
  std::optional<std::vector<std::string>> roles;
  std::chrono::seconds tokenLifetime{300};
  std::chrono::seconds refreshLifetime{1800};
  // When set, the authorization endpoint refuses every valid request with
  // error "access_denied" and this description.
  std::optional<std::string> authorizeError;
  // The device login: the interval and lifetime the device endpoint names,
  // and how the user answers, one word per poll of the token endpoint
  // ("pending", "slow_down", "approve", "deny", "expire"; the last word repeats).
  std::chrono::seconds deviceInterval{1};
  std::chrono::seconds deviceLifetime{600};
  std::vector<std::string> deviceAnswers{"approve"};
  // When set, the ID tokens of the device grant carry this "nonce".
  std::optional<std::string> deviceNonce;
};

// One answer of an endpoint. A redirect has status 302 and a location.
struct RealmAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string location;
};

// The client whose roles "resource_access" lists.
inline constexpr const char* kBackendClient = "kiv_prod_tessel_backend";

// How long an authorization code can be exchanged.
inline constexpr std::chrono::seconds kCodeLifetime{60};

class Realm {
 public:
  // Makes the RSA-2048 signing key ("kid" "test-key").
  explicit Realm(RealmSettings settings);

  // GET certs: the public key set.
  RealmAnswer certs() const;
  // GET auth: a redirect to the client's callback with tokens (implicit
  // flow), a code (code flow) or an error; 400 with a text for requests that
  // cannot be redirected.
  RealmAnswer authorize(const FormFields& query);
  // POST token: the authorization_code and refresh_token grants. Codes are
  // spent by their first exchange, successful or not.
  RealmAnswer token(const FormFields& form);
  // POST auth/device: a device code, a user code and the page to type it on.
  RealmAnswer deviceAuthorization(const FormFields& form);
  // POST revoke: the refresh token is forgotten (200 whether it was known or not).
  RealmAnswer revoke(const FormFields& form);
  // GET or POST logout with id_token_hint: the session's refresh tokens are forgotten.
  RealmAnswer endSession(const FormFields& fields);

 private:
  // What a code or a refresh token stands for.
  struct Grant {
    std::string clientId;
    std::optional<std::string> nonce;
    std::string sessionState;
    std::string redirectUri;                         // codes only
    std::string codeChallenge;                       // codes only
    std::chrono::system_clock::time_point authTime;  // when the user "logged in"
    std::chrono::system_clock::time_point expires;
  };
  // A device code: its grant (the challenge in codeChallenge, may be empty)
  // and how many times it was polled.
  struct DeviceGrant {
    Grant grant;
    size_t polls = 0;
  };

  std::string signedToken(const std::string& payload) const;
  std::string idToken(const Grant& grant, std::chrono::system_clock::time_point now) const;
  std::string accessToken(const Grant& grant, std::chrono::system_clock::time_point now) const;
  // A full token endpoint answer for `grant`, with a new refresh token.
  RealmAnswer tokenSet(const Grant& grant);
  RealmAnswer codeGrant(const FormFields& form);
  RealmAnswer refreshGrant(const FormFields& form);
  RealmAnswer deviceGrant(const FormFields& form);

  RealmSettings settings_;
  TestKey key_;
  std::mutex mutex_;
  std::map<std::string, Grant> codes_;
  std::map<std::string, Grant> refreshTokens_;
  std::map<std::string, DeviceGrant> deviceCodes_;
  // ID token to its session state, for the end-session endpoint's hint.
  mutable std::mutex idTokensMutex_;
  mutable std::map<std::string, std::string> idTokenSessions_;
};

}  // namespace tesselctl::testing
