/*
 * Maps the token store interface onto the cache file functions and judges a stored set by its
 * "exp" claim. lookUp needs only find, so its expiry rule holds for whichever store it is given,
 * and it neither refreshes nor removes a stale set.
 */
#include "token_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>

#include "cache.hpp"
#include "util/files.hpp"

namespace tesselctl::auth {

std::optional<Response> FileTokenStore::find(std::string_view key) const {
  auto bytes = readCacheFile(key);
  if (!bytes) {
    return std::nullopt;
  }
  return Response::fromJson(*bytes);
}

void FileTokenStore::keep(std::string_view key, const Response& tokens) { (void)writeCacheFile(key, tokens.toJson()); }

std::expected<void, std::string> FileTokenStore::forget(std::string_view key) {
  auto path = absFilePath(key);
  if (!path) {
    return std::unexpected(path.error());
  }
  // ENOENT also covers a file that vanished after the path was worked out, for example by another
  // process.
  if (auto removed = files::removeFile(*path); !removed && removed.error() != ENOENT) {
    return std::unexpected(files::failure("remove", *path, removed.error()));
  }
  return {};
}

TokenStore& fileTokenStore() {
  // Built on the first call; C++ makes that initialisation happen once even with several threads.
  static FileTokenStore store;
  return store;
}

CacheLookup lookUp(const TokenStore& store, std::string_view key, std::chrono::system_clock::time_point now) {
  std::optional<Response> r = store.find(key);
  if (!r) {
    return {};
  }
  const json::Value* exp = nullptr;
  if (r->Claims) {
    auto it = r->Claims->find("exp");
    exp = it == r->Claims->end() ? nullptr : &it->second;
  }
  if (exp == nullptr || exp->asNumber() == nullptr) {
    return {};
  }
  // Whole seconds, fraction dropped; values beyond the clock's range are
  // clamped rather than wrapped, so a huge "exp" stays in the future.
  const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max()) * 4;
  // The limit is 2147483647 * 4 = 8589934588 seconds, which still fits a signed 64-bit count of
  // nanoseconds.
  const double seconds = std::trunc(std::clamp(*exp->asNumber(), -limit, limit));
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
  // The comparison is strict: at second 100 an "exp" of 110 is not usable, one of 111 is.
  const bool usable = now + std::chrono::seconds(10) < expiry;
  return {std::move(r), usable};
}

}  // namespace tesselctl::auth
