/*
 * Plays an OpenID Connect server for tests, turning decoded form fields into signed tokens,
 * redirects and OAuth errors. The code and device flows file a Grant under a random code; token
 * looks it up, checks it and has tokenSet sign the tokens and file a new refresh token, which
 * revoke and endSession can remove. mutex_ guards the codes, device codes and refresh tokens,
 * idTokensMutex_ the sessions of ID tokens; where both are held, mutex_ is taken first.
 */
#include "realm.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tesselctl::testing {
namespace {

using Clock = std::chrono::system_clock;

constexpr const char* kKid = "test-key";

std::string randomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return bytes;
}

// 8-4-4-4-12 hexadecimal digits, the shape session states and token ids have.
std::string randomId() {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string bytes = randomBytes(16);
  std::string id;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // i counts bytes of two digits each, so hyphens before bytes 4, 6, 8 and 10 fall after 8, 12,
    // 16 and 20 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0f];
  }
  return id;
}

// Returns the 32 raw digest bytes, not hexadecimal, because a PKCE S256 challenge is the base64url
// form of the digest itself.
std::string sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::int64_t seconds(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// An absent field and an empty one look the same here; authorize searches the fields itself for
// the nonce, where the difference matters.
std::string valueOf(const FormFields& fields, const std::string& key) {
  const auto found = fields.find(key);
  return found == fields.end() ? std::string{} : found->second;
}

RealmAnswer text(int status, std::string body) { return {status, "text/plain", std::move(body), {}}; }

RealmAnswer redirect(std::string location) { return {302, {}, {}, std::move(location)}; }

RealmAnswer oauthError(int status, const std::string& error, const std::string& description) {
  const nlohmann::json body = {{"error", error}, {"error_description", description}};
  return {status, "application/json", body.dump(), {}};
}

RealmAnswer invalidGrant(const std::string& reason) { return oauthError(400, "invalid_grant", reason); }

bool isImplicit(const std::string& responseType) {
  return responseType == "token id_token" || responseType == "id_token token";
}

}  // namespace

Realm::Realm(RealmSettings settings) : settings_(std::move(settings)), key_(TestKey::rsa(2048)) {}

RealmAnswer Realm::certs() const { return {200, "application/json", keySet({key_.jwk(kKid)}), {}}; }

std::string Realm::signedToken(const std::string& payload) const {
  return signToken(key_, "RS256", header("RS256", kKid), payload);
}

// Also remembers the token's session, so that endSession can accept the token as a hint. Signing
// comes before the lock, which thus covers the map insert alone.
std::string Realm::idToken(const Grant& grant, Clock::time_point now) const {
  nlohmann::json claims = {
      {"exp", seconds(now + settings_.tokenLifetime)},
      {"iat", seconds(now)},
      {"auth_time", seconds(grant.authTime)},
      {"jti", randomId()},
      {"iss", settings_.issuer},
      {"aud", grant.clientId},
      {"azp", grant.clientId},
      {"sub", "test-user"},
      {"typ", "ID"},
      {"session_state", grant.sessionState},
      {"preferred_username", "tester"},
  };
  if (grant.nonce) {
    claims["nonce"] = *grant.nonce;
  }
  // The braces build nested objects: kBackendClient maps to an object whose "roles" is the list.
  // An empty list still writes the claim; an unset one leaves it out.
  if (settings_.roles) {
    claims["resource_access"] = {{kBackendClient, {{"roles", *settings_.roles}}}};
  }
  std::string token = signedToken(claims.dump());
  std::lock_guard lock(idTokensMutex_);
  idTokenSessions_[token] = grant.sessionState;
  return token;
}

// Here aud is the backend and azp the client that asked. The token is not recorded, so endSession
// does not take it as a hint.
std::string Realm::accessToken(const Grant& grant, Clock::time_point now) const {
  nlohmann::json claims = {
      {"exp", seconds(now + settings_.tokenLifetime)},
      {"iat", seconds(now)},
      {"auth_time", seconds(grant.authTime)},
      {"jti", randomId()},
      {"iss", settings_.issuer},
      {"aud", kBackendClient},
      {"azp", grant.clientId},
      {"sub", "test-user"},
      {"typ", "Bearer"},
      {"session_state", grant.sessionState},
      {"preferred_username", "tester"},
      {"scope", "openid profile"},
  };
  if (settings_.roles) {
    claims["resource_access"] = {{kBackendClient, {{"roles", *settings_.roles}}}};
  }
  return signedToken(claims.dump());
}

// The client and redirect_uri come first, since until both hold there is nowhere to redirect to.
// The configured refusal follows the response_type check but precedes the PKCE checks.
RealmAnswer Realm::authorize(const FormFields& query) {
  if (valueOf(query, "client_id") != settings_.clientId) {
    return text(400, "Client not found.");
  }
  const std::string redirectUri = valueOf(query, "redirect_uri");
  if (!redirectUri.starts_with("http://localhost:") && !redirectUri.starts_with("http://127.0.0.1:")) {
    return text(400, "Invalid parameter: redirect_uri");
  }
  const std::string responseType = valueOf(query, "response_type");
  const bool codeFlow = responseType == "code";
  if (!codeFlow && !isImplicit(responseType)) {
    return text(400, "Invalid parameter: response_type");
  }
  // The code flow answers in the query, the implicit flow in the fragment.
  const std::string separator = codeFlow ? (redirectUri.contains('?') ? "&" : "?") : "#";
  if (settings_.authorizeError) {
    return redirect(redirectUri + separator +
                    "error=access_denied&error_description=" + percentEncode(*settings_.authorizeError));
  }

  const auto now = Clock::now();
  Grant grant;
  grant.clientId = settings_.clientId;
  if (const auto nonce = query.find("nonce"); nonce != query.end()) {
    grant.nonce = nonce->second;
  }
  grant.sessionState = randomId();
  grant.redirectUri = redirectUri;
  grant.authTime = now;

  if (codeFlow) {
    if (valueOf(query, "code_challenge_method") != "S256") {
      return text(400, "Invalid parameter: code_challenge_method");
    }
    grant.codeChallenge = valueOf(query, "code_challenge");
    if (grant.codeChallenge.empty()) {
      return text(400, "Missing parameter: code_challenge");
    }
    grant.expires = now + kCodeLifetime;
    const std::string code = b64url(randomBytes(32));
    {
      std::lock_guard lock(mutex_);
      codes_[code] = grant;
    }
    return redirect(redirectUri + separator + "session_state=" + grant.sessionState + "&code=" + code);
  }
  // The implicit flow files no grant and so gives no refresh token. Both tokens are built from the
  // same now, so their iat and exp agree.
  return redirect(redirectUri + "#session_state=" + grant.sessionState + "&access_token=" + accessToken(grant, now) +
                  "&token_type=bearer&id_token=" + idToken(grant, now) +
                  "&expires_in=" + std::to_string(settings_.tokenLifetime.count()));
}

// Takes no lock itself: std::mutex is not recursive, and each grant method locks mutex_ on its
// own.
RealmAnswer Realm::token(const FormFields& form) {
  const std::string grantType = valueOf(form, "grant_type");
  if (grantType == "authorization_code") {
    return codeGrant(form);
  }
  if (grantType == "refresh_token") {
    return refreshGrant(form);
  }
  if (grantType == "urn:ietf:params:oauth:grant-type:device_code") {
    return deviceGrant(form);
  }
  return invalidGrant("Unsupported grant_type");
}

RealmAnswer Realm::deviceAuthorization(const FormFields& form) {
  if (valueOf(form, "client_id") != settings_.clientId) {
    return oauthError(401, "invalid_client", "Invalid client or Invalid client credentials");
  }
  const std::string method = valueOf(form, "code_challenge_method");
  const std::string challenge = valueOf(form, "code_challenge");
  // PKCE is optional here, unlike in authorize: an absent challenge is stored empty, and
  // deviceGrant then skips the check.
  if (!challenge.empty() && method != "S256") {
    return oauthError(400, "invalid_request", "Invalid parameter: code_challenge_method");
  }
  const auto now = Clock::now();
  DeviceGrant device;
  device.grant.clientId = settings_.clientId;
  device.grant.nonce = settings_.deviceNonce;
  device.grant.sessionState = randomId();
  device.grant.codeChallenge = challenge;
  device.grant.authTime = now;
  device.grant.expires = now + settings_.deviceLifetime;
  const std::string deviceCode = b64url(randomBytes(32));
  // The shape Keycloak gives user codes: eight letters in two groups.
  std::string userCode;
  // Byte 0 gives A, 25 gives Z, 26 gives A again and 255 gives V, as 255 - 234 = 21. The size is 4
  // only once, so one hyphen goes in. The user code is not stored; deviceAnswers decides the
  // outcome.
  for (const unsigned char byte : randomBytes(8)) {
    if (userCode.size() == 4) userCode += '-';
    userCode += static_cast<char>('A' + byte % 26);
  }
  {
    std::lock_guard lock(mutex_);
    deviceCodes_[deviceCode] = device;
  }
  const std::string page = settings_.issuer + "/device";
  const nlohmann::json body = {
      {"device_code", deviceCode},
      {"user_code", userCode},
      {"verification_uri", page},
      {"verification_uri_complete", page + "?user_code=" + userCode},
      {"expires_in", settings_.deviceLifetime.count()},
      {"interval", settings_.deviceInterval.count()},
  };
  return {200, "application/json", body.dump(), {}};
}

// Answers one poll. Requests that fail the client, expiry or PKCE check are not counted and use up
// no scripted answer.
RealmAnswer Realm::deviceGrant(const FormFields& form) {
  std::lock_guard lock(mutex_);
  const auto found = deviceCodes_.find(valueOf(form, "device_code"));
  if (found == deviceCodes_.end()) {
    return invalidGrant("Device code not valid");
  }
  DeviceGrant& device = found->second;
  if (valueOf(form, "client_id") != device.grant.clientId) {
    return invalidGrant("Device code was issued to another client");
  }
  if (Clock::now() >= device.grant.expires) {
    deviceCodes_.erase(found);
    return oauthError(400, "expired_token", "Device code is expired");
  }
  if (!device.grant.codeChallenge.empty() &&
      b64url(sha256(valueOf(form, "code_verifier"))) != device.grant.codeChallenge) {
    return invalidGrant("PKCE verification failed");
  }
  const auto& answers = settings_.deviceAnswers;
  // The index is clamped to the last word: with "pending", "slow_down", polls 0, 1 and 2 give
  // pending, slow_down, slow_down. An empty list approves at once, as does a word that matches no
  // branch below.
  const std::string answer = answers.empty() ? "approve" : answers[std::min(device.polls, answers.size() - 1)];
  ++device.polls;
  if (answer == "pending") {
    return oauthError(400, "authorization_pending", "The authorization request is still pending");
  }
  if (answer == "slow_down") {
    return oauthError(400, "slow_down", "Slow down");
  }
  // Unlike pending and slow_down, the final answers erase the code, so a later poll finds it not
  // valid.
  if (answer == "expire") {
    deviceCodes_.erase(found);
    return oauthError(400, "expired_token", "Device code is expired");
  }
  if (answer == "deny") {
    deviceCodes_.erase(found);
    return oauthError(400, "access_denied", "The end user denied the authorization request");
  }
  // device refers into the map, so the grant is copied before erase destroys the entry.
  const Grant grant = device.grant;
  deviceCodes_.erase(found);
  return tokenSet(grant);
}

// An unknown token is answered like a forgotten one; a token of another client is refused and
// stays in the map.
RealmAnswer Realm::revoke(const FormFields& form) {
  std::lock_guard lock(mutex_);
  const auto found = refreshTokens_.find(valueOf(form, "token"));
  if (found != refreshTokens_.end()) {
    if (found->second.clientId != valueOf(form, "client_id")) {
      return oauthError(400, "unauthorized_client", "Unmatching clients");
    }
    refreshTokens_.erase(found);
  }
  return {200, {}, {}, {}};
}

// The first lock is released before mutex_ is taken: tokenSet runs under mutex_ and locks
// idTokensMutex_ inside idToken, so holding both here in the opposite order could deadlock. The
// hint's entry stays, so a second logout with it also gets 200.
RealmAnswer Realm::endSession(const FormFields& fields) {
  std::string session;
  {
    std::lock_guard lock(idTokensMutex_);
    const auto found = idTokenSessions_.find(valueOf(fields, "id_token_hint"));
    if (found == idTokenSessions_.end()) {
      return text(400, "Invalid parameter: id_token_hint");
    }
    session = found->second;
  }
  std::lock_guard lock(mutex_);
  std::erase_if(refreshTokens_, [&](const auto& entry) { return entry.second.sessionState == session; });
  return text(200, "You are logged out");
}

RealmAnswer Realm::codeGrant(const FormFields& form) {
  std::lock_guard lock(mutex_);
  const auto found = codes_.find(valueOf(form, "code"));
  if (found == codes_.end()) {
    return invalidGrant("Code not valid");
  }
  const Grant grant = found->second;
  // Erased before the checks, so a failed attempt spends the code too. The lock spans lookup and
  // erase, so two requests with one code cannot both succeed.
  codes_.erase(found);
  if (Clock::now() >= grant.expires) {
    return invalidGrant("Code not valid");
  }
  if (valueOf(form, "client_id") != grant.clientId) {
    return invalidGrant("Code was issued to another client");
  }
  if (valueOf(form, "redirect_uri") != grant.redirectUri) {
    return invalidGrant("Incorrect redirect_uri");
  }
  if (b64url(sha256(valueOf(form, "code_verifier"))) != grant.codeChallenge) {
    return invalidGrant("PKCE verification failed");
  }
  return tokenSet(grant);
}

RealmAnswer Realm::refreshGrant(const FormFields& form) {
  std::lock_guard lock(mutex_);
  const auto found = refreshTokens_.find(valueOf(form, "refresh_token"));
  if (found == refreshTokens_.end()) {
    return invalidGrant("Invalid refresh token");
  }
  if (Clock::now() >= found->second.expires) {
    return invalidGrant("Token is not active");
  }
  if (valueOf(form, "client_id") != found->second.clientId) {
    return invalidGrant("Token was issued to another client");
  }
  // Passes a reference into refreshTokens_ while tokenSet inserts there, which works because
  // std::map keeps references valid on insertion. The presented token is not erased and can be
  // used again until it expires or is removed.
  return tokenSet(found->second);
}

// Must be called with mutex_ held, as it writes refreshTokens_ without locking. Session, nonce and
// authTime carry over, so refreshed tokens keep the original auth_time, while the refresh lifetime
// starts anew.
RealmAnswer Realm::tokenSet(const Grant& grant) {
  const auto now = Clock::now();
  Grant refresh = grant;
  refresh.expires = now + settings_.refreshLifetime;
  const nlohmann::json refreshClaims = {
      {"exp", seconds(refresh.expires)},
      {"iat", seconds(now)},
      {"jti", randomId()},
      {"iss", settings_.issuer},
      {"aud", settings_.issuer},
      {"sub", "test-user"},
      {"typ", "Refresh"},
      {"azp", grant.clientId},
      {"session_state", grant.sessionState},
      {"scope", "openid profile"},
  };
  // The signed token itself is the map key. RS256 signatures are deterministic, so the random jti
  // is what keeps two tokens of one session and second apart.
  const std::string refreshToken = signedToken(refreshClaims.dump());
  refreshTokens_[refreshToken] = refresh;

  const nlohmann::json body = {
      {"access_token", accessToken(grant, now)},
      {"expires_in", settings_.tokenLifetime.count()},
      {"refresh_expires_in", settings_.refreshLifetime.count()},
      {"refresh_token", refreshToken},
      {"token_type", "Bearer"},
      {"id_token", idToken(grant, now)},
      {"not-before-policy", 0},
      {"session_state", grant.sessionState},
      {"scope", "openid profile"},
  };
  return {200, "application/json", body.dump(), {}};
}

}  // namespace tesselctl::testing
