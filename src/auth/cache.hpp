// The token cache: one token set per distinct token request, each in a file
// of its own under the user's home directory. Best-effort: reading treats
// every problem as a missing entry and writeCache drops its errors, since a
// missing entry only costs a new login.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "response.hpp"

namespace tesselctl::auth {

// What identifies a token request; only its JSON form is used, as the input
// of the cache key.
struct request {
  std::string KeycloakDomain;  // as secureDomain gave it
  std::string Realm;
  std::string Name;                                // the client identifier
  std::optional<std::vector<std::string>> Scopes;  // in request order; none: null in JSON

  // {"KeycloakDomain":…,"Realm":…,"Name":…,"Scopes":[…]} with nothing between
  // the tokens.
  std::string toJson() const;
};

// The cache key of a request: the CRC-32 (IEEE) of the request's JSON form,
// read as a signed 32-bit number, in decimal ("-873187034").
std::string requestHash(std::string_view keycloakDomain, std::string_view realm, std::string_view name,
                        const std::optional<std::vector<std::string>>& scopes);

// What readCache found.
struct CacheLookup {
  std::optional<Response> response;  // none when there is no entry it could use at all
  bool usable = false;               // the ID token's "exp" lies more than 10 seconds ahead
};

// Looks the entry `hash` up in the file store (lookUp of token_store.hpp).
// An unreadable file, or one whose claims have no numeric "exp", counts as
// no entry. An entry that is no longer usable is still given, so that the
// caller may refresh it.
CacheLookup readCache(std::string_view hash,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Stores `r` under `hash` in the file store, replacing any earlier entry in
// one step. Errors are dropped.
void writeCache(std::string_view hash, Response r);

// The bytes of the cache file `name`.
std::expected<std::string, std::string> readCacheFile(std::string_view name);

// Replaces the cache file `name` with `body` (owner-only, mode 0600),
// creating the cache directory (mode 0700) with its parents when missing.
// A reader never sees a half-written file.
std::expected<void, std::string> writeCacheFile(std::string_view name, std::string_view body);

// The path of the cache file `name`.
std::expected<std::filesystem::path, std::string> absFilePath(std::string_view name);

// <home>/.config/ombra/cli-auth; fails when no home directory is known.
std::expected<std::filesystem::path, std::string> absCacheDirPath();

}  // namespace tesselctl::auth
