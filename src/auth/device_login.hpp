// The device login: Authenticate's last step where no browser can be
// started on this machine. The provider hands out a user code, the user
// types it on the provider's device page in a browser anywhere, and the
// program polls the token endpoint until the login is approved, refused or
// the code expires. No browser is started and no port is opened.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jwks.hpp"
#include "login.hpp"
#include "response.hpp"
#include "token_store.hpp"

namespace tesselctl::auth {

// The device authorization endpoint's answer.
struct DeviceAuthorization {
  std::string deviceCode;
  std::string userCode;
  std::string verificationURI;
  std::optional<std::string> verificationURIComplete;  // the page with the user code filled in
  std::chrono::seconds expiresIn{0};
  std::chrono::seconds interval{5};  // 5 when the provider names none
};

// Reads the device authorization endpoint's JSON answer. device_code,
// user_code and verification_uri must be texts and expires_in a positive
// whole number; verification_uri_complete (a text) and interval (a whole
// number, at least 0) are optional. Errors name the member at fault.
std::expected<DeviceAuthorization, std::string> decodeDeviceAuthorization(std::string_view text);

struct DeviceLoginInputs {
  std::string keycloakDomain;  // normalised
  std::string realm;
  std::string name;                 // the OpenID client id
  std::vector<std::string> scopes;  // already holding "openid"
  KeySet jwks;
  std::string hash;             // the store's key the new token set is kept under
  TokenStore* store = nullptr;  // where the new set is kept; none: the file store
  // Poll no faster than this, whatever interval the provider names.
  std::chrono::milliseconds shortestInterval = std::chrono::seconds(1);
  // Waits between polls; tests pass one that records and returns at once.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
  };
};

// Runs the device login, printing the page to visit and the code to type on
// `out`, and gives the verified token set, already kept in the inputs' store. The request
// carries the client id, the scopes and a PKCE challenge (S256), which a
// client that requires PKCE needs and any other takes. Polls at the
// provider's interval, five seconds slower after each "slow_down", until the
// code's lifetime ends. The ID token may carry no "nonce" (none is sent); one
// that carries any is refused. Errors: the random source's and the
// challenge's; "device authorization request failed: <cause>" (no answer);
// "the identity provider refused the device login: <description>";
// "decoding device authorization response failed: <reason>"; "token request
// failed: <cause>"; "decoding token endpoint response failed: <reason>";
// "the login was denied at the identity provider"; "the code expired before
// the login was approved; run the command again for a new one";
// "keycloak returned with an error: <description>" (any other refusal); and
// processCodeResponse's.
std::expected<Response, std::string> deviceLogin(const DeviceLoginInputs& in, std::ostream& out);

// deviceLogin as a LoginStep (Client::Login), printing on `out`; of the
// login inputs it takes the domain, realm, client id, scopes, key set, key
// and store.
class DeviceLoginStep final : public LoginStep {
 public:
  explicit DeviceLoginStep(std::ostream& out);
  std::expected<Response, std::string> logIn(const LoginInputs& in) override;

 private:
  std::ostream& out_;
};

}  // namespace tesselctl::auth
