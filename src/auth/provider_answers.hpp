// The two records into which the identity provider's token answers are read.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tesselctl::auth {

// The token set of an implicit-flow login as the callback page posts it:
// every member is text, as it stood in the provider's redirect.
struct keycloakImplicitResponse {
  std::string Token;      // "access_token"
  std::string IDToken;    // "id_token"
  std::string State;      // "session_state"
  std::string TType;      // "token_type"
  std::string ExpiresIn;  // "expires_in": decimal seconds, as text
  std::string Error;      // "error_description": not empty when the provider refused
};

// The token endpoint's JSON answer (code exchange and refresh).
struct keycloakCodeResponse {
  std::string Token;                  // "access_token"
  std::string IDToken;                // "id_token"
  std::string State;                  // "session_state"
  std::int32_t ExpiresIn = 0;         // "expires_in", seconds
  std::int32_t RefreshExpiresIn = 0;  // "refresh_expires_in", seconds
  std::string RefreshToken;           // "refresh_token"
  std::string TType;                  // "token_type"
  std::int32_t NotBeforePolicy = 0;   // "not-before-policy"
  std::string Scope;                  // "scope"
  std::string Error;                  // "error_description": not empty when the provider refused
};

// Reads one JSON object (or null, which leaves every member empty) into the
// record. Fails with the JSON reader's message when the text is not JSON,
// when it is another kind of value, or when a member of the record holds a
// value of another kind (null leaves a member empty). Other members are
// ignored.
std::expected<keycloakImplicitResponse, std::string> decodeImplicitResponse(std::string_view text);

// As decodeImplicitResponse; the three integer members take only integral
// JSON numbers (no fraction, no exponent) within the signed 32-bit range.
std::expected<keycloakCodeResponse, std::string> decodeCodeResponse(std::string_view text);

// The provider's own words for a refusal, `answer` being the JSON object it
// sent: its "error_description" when not empty, else its "error" code, else
// `noReason`.
std::string refusalReason(const json::Value& answer, std::string_view noReason);

}  // namespace tesselctl::auth
