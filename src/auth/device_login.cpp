#include "device_login.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>

#include "domain.hpp"
#include "login_values.hpp"
#include "process.hpp"
#include "provider_answers.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"
#include "util/terminal_text.hpp"
#include "net/url.hpp"

namespace tesselctl::auth {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// A refusal that says neither what nor why.
constexpr std::string_view kNoReason = "no reason given";

// RFC 8628: each slow_down adds five seconds to the interval.
constexpr std::chrono::seconds kSlowDownStep{5};

const std::string* textMember(const json::Value& object, std::string_view name) {
  const json::Value* member = object.find(name);
  return member == nullptr ? nullptr : member->asString();
}

// A whole number of seconds, at least `lowest`, or none when the member is
// of another kind; absent members give `absent`.
std::expected<std::optional<std::chrono::seconds>, std::string> secondsMember(const json::Value& object,
                                                                              std::string_view name, int lowest) {
  const json::Value* member = object.find(name);
  if (member == nullptr) {
    return std::nullopt;
  }
  const double* number = member->asNumber();
  // A day's worth of seconds at most: the provider's answer sets how long we wait.
  if (number == nullptr || !member->isIntegral() || *number < lowest || *number > 86400) {
    return std::unexpected(std::string(name) + " is not a whole number of seconds from " + std::to_string(lowest) +
                           " to 86400");
  }
  return std::chrono::seconds(static_cast<long long>(*number));
}

std::expected<DeviceAuthorization, std::string> requestDeviceCode(const DeviceLoginInputs& in,
                                                                  const std::string& challenge) {
  const std::map<std::string, std::string> form{{"client_id", in.name},
                                                {"scope", joinScopes(in.scopes, ' ')},
                                                {"code_challenge", challenge},
                                                {"code_challenge_method", "S256"}};
  auto answer =
      net::http::postForm(deviceAuthorizationEndpoint(in.keycloakDomain, in.realm), net::url::encodeForm(form));
  if (!answer) {
    return std::unexpected("device authorization request failed: " + answer.error().text);
  }
  if (answer->status != 200) {
    auto refusal = json::parse(answer->body);
    const std::string why = refusal && refusal->asObject() != nullptr ? refusalReason(*refusal, kNoReason)
                                                                      : "status " + std::to_string(answer->status);
    return std::unexpected("the identity provider refused the device login: " + why);
  }
  auto decoded = decodeDeviceAuthorization(answer->body);
  if (!decoded) {
    return std::unexpected("decoding device authorization response failed: " + decoded.error());
  }
  return decoded;
}

void printInstructions(const DeviceAuthorization& device, std::ostream& out) {
  using console::Lines;
  using console::terminalText;
  out << "To log in, open " << terminalText(device.verificationURI, Lines::One)
      << " in a web browser on any device and enter the code " << terminalText(device.userCode, Lines::One) << "\n";
  if (device.verificationURIComplete) {
    out << "or open " << terminalText(*device.verificationURIComplete, Lines::One) << "\n";
  }
  out << "Waiting for the login to be approved...\n" << std::flush;
}

}  // namespace

std::expected<DeviceAuthorization, std::string> decodeDeviceAuthorization(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  if (parsed->asObject() == nullptr) {
    return std::unexpected("the answer is a JSON " + std::string(json::kindName(parsed->kind())) + ", not an object");
  }
  DeviceAuthorization device;
  const struct {
    const char* name;
    std::string* target;
  } texts[] = {{"device_code", &device.deviceCode},
               {"user_code", &device.userCode},
               {"verification_uri", &device.verificationURI}};
  for (const auto& member : texts) {
    const std::string* value = textMember(*parsed, member.name);
    if (value == nullptr || value->empty()) {
      return std::unexpected(std::string(member.name) + " is missing or not a text");
    }
    *member.target = *value;
  }
  if (const json::Value* complete = parsed->find("verification_uri_complete"); complete != nullptr) {
    if (complete->asString() == nullptr) {
      return std::unexpected(std::string("verification_uri_complete is not a text"));
    }
    device.verificationURIComplete = *complete->asString();
  }
  auto expiresIn = secondsMember(*parsed, "expires_in", 1);
  if (!expiresIn) {
    return std::unexpected(expiresIn.error());
  }
  if (!*expiresIn) {
    return std::unexpected(std::string("expires_in is missing"));
  }
  device.expiresIn = **expiresIn;
  auto interval = secondsMember(*parsed, "interval", 0);
  if (!interval) {
    return std::unexpected(interval.error());
  }
  if (*interval) {
    device.interval = **interval;
  }
  return device;
}

std::expected<Response, std::string> deviceLogin(const DeviceLoginInputs& in, std::ostream& out) {
  auto verifier = createVerifier();
  if (!verifier) {
    return std::unexpected(verifier.error());
  }
  auto challenge = createChallenge(*verifier);
  if (!challenge) {
    return std::unexpected(challenge.error());
  }
  auto device = requestDeviceCode(in, *challenge);
  if (!device) {
    return std::unexpected(device.error());
  }
  printInstructions(*device, out);

  const std::string expired = "the code expired before the login was approved; run the command again for a new one";
  const std::string form = net::url::encodeForm({{"client_id", in.name},
                                                 {"code_verifier", *verifier},
                                                 {"device_code", device->deviceCode},
                                                 {"grant_type", std::string(kDeviceGrant)}});
  const std::string endpoint = tokenEndpoint(in.keycloakDomain, in.realm);
  const auto deadline = std::chrono::steady_clock::now() + device->expiresIn;
  std::chrono::milliseconds interval = std::max<std::chrono::milliseconds>(device->interval, in.shortestInterval);
  // Ctrl-C ends the process from its signal handler, also in the middle of
  // this wait; nothing of the login needs cleaning up.
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    in.pause(std::clamp<std::chrono::milliseconds>(left, 0ms, interval));
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(expired);
    }
    auto answer = net::http::postForm(endpoint, form);
    if (!answer) {
      const char* stage =
          answer.error().status != 0 ? "decoding token endpoint response failed: " : "token request failed: ";
      return std::unexpected(stage + answer.error().text);
    }
    auto parsed = json::parse(answer->body);
    if (!parsed || parsed->asObject() == nullptr) {
      return std::unexpected("decoding token endpoint response failed: " +
                             (parsed ? std::string("the answer is not a JSON object") : parsed.error()));
    }
    const std::string* error = textMember(*parsed, "error");
    if (error == nullptr && answer->status == 200) {
      auto decoded = decodeCodeResponse(answer->body);
      if (!decoded) {
        return std::unexpected("decoding token endpoint response failed: " + decoded.error());
      }
      auto tokens = processCodeResponse(*decoded, in.jwks, std::nullopt, ScopeList(in.scopes),
                                        std::chrono::system_clock::now(), NonceClaim::MayBeAbsent);
      if (!tokens) {
        return std::unexpected(tokens.error());
      }
      storeOr(in.store).keep(in.hash, *tokens);
      return tokens;
    }
    const std::string code = error == nullptr ? std::string() : *error;
    if (code == "authorization_pending") {
      continue;
    }
    if (code == "slow_down") {
      interval += kSlowDownStep;
      continue;
    }
    if (code == "access_denied") {
      return std::unexpected(std::string("the login was denied at the identity provider"));
    }
    if (code == "expired_token") {
      return std::unexpected(expired);
    }
    return std::unexpected("keycloak returned with an error: " + refusalReason(*parsed, kNoReason));
  }
}

DeviceLoginStep::DeviceLoginStep(std::ostream& out) : out_(out) {}

std::expected<Response, std::string> DeviceLoginStep::logIn(const LoginInputs& in) {
  return deviceLogin(DeviceLoginInputs{.keycloakDomain = in.keycloakDomain,
                                       .realm = in.realm,
                                       .name = in.name,
                                       .scopes = in.scopes,
                                       .jwks = in.jwks,
                                       .hash = in.hash,
                                       .store = in.store},
                     out_);
}

}  // namespace tesselctl::auth
