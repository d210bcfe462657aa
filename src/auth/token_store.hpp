// Where token sets live: the one object through which Authenticate, the
// browser login and the refresh find, keep and forget them. The token cache
// files (cache.hpp) are the only kind today; a system key store can be
// another.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "response.hpp"

namespace tesselctl::auth {

struct CacheLookup;

class TokenStore {
 public:
  virtual ~TokenStore() = default;

  // The set kept under `key` (a requestHash), as it was kept; none when
  // there is none or it cannot be read.
  virtual std::optional<Response> find(std::string_view key) const = 0;

  // Keeps `tokens` under `key`, replacing any earlier set in one step.
  // Best effort: a set that cannot be kept only costs a later login.
  virtual void keep(std::string_view key, const Response& tokens) = 0;

  // Forgets the set under `key`; a key without a set is no error.
  virtual std::expected<void, std::string> forget(std::string_view key) = 0;
};

// The token cache files under the user's home directory (cache.hpp).
class FileTokenStore final : public TokenStore {
 public:
  std::optional<Response> find(std::string_view key) const override;
  void keep(std::string_view key, const Response& tokens) override;
  std::expected<void, std::string> forget(std::string_view key) override;
};

// The file store of the process: the one a Client or login uses when it is
// given none.
TokenStore& fileTokenStore();

// `store`, or the file store when none is given.
inline TokenStore& storeOr(TokenStore* store) { return store != nullptr ? *store : fileTokenStore(); }

// What `store` holds under `key` at `now`, as Authenticate decides on it: a
// set whose claims have no numeric "exp" counts as none; one whose "exp"
// lies no more than 10 seconds ahead is given but not usable, so that the
// caller may refresh it.
CacheLookup lookUp(const TokenStore& store, std::string_view key,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tesselctl::auth
