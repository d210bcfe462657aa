/*
 * Turns a token request into a short decimal key and maps file names to paths under the user's
 * home directory. readCache and writeCache pass such a key on to the file token store. The file
 * functions build their path anew on each call through absCacheDirPath, and hand its error on when
 * there is no home directory.
 */
#include "cache.hpp"

#include <cstdint>
#include <system_error>

#include <zlib.h>

#include "token_store.hpp"
#include "util/atomic_file.hpp"
#include "util/files.hpp"
#include "util/home_dir.hpp"
#include "util/system_text.hpp"

namespace tesselctl::auth {
namespace fs = std::filesystem;

// Member order and spelling feed the checksum: changing either gives the same request another key,
// so its stored entry is no longer found.
std::string request::toJson() const {
  std::string out;
  json::ObjectWriter object(out);
  json::appendString(object.member("KeycloakDomain"), KeycloakDomain);
  json::appendString(object.member("Realm"), Realm);
  json::appendString(object.member("Name"), Name);
  json::appendStringArray(object.member("Scopes"), Scopes);
  object.close();
  return out;
}

std::string requestHash(std::string_view keycloakDomain, std::string_view realm, std::string_view name,
                        const std::optional<std::vector<std::string>>& scopes) {
  const std::string body = request{std::string(keycloakDomain), std::string(realm), std::string(name), scopes}.toJson();
  uLong crc = ::crc32(0L, Z_NULL, 0);
  crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(body.data()), body.size());
  // uLong may be 64 bits wide, so the value is cut to 32 bits before the sign is applied:
  // 0xCBF43926 is 3421780262, which becomes -873187034.
  return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(crc)));
}

CacheLookup readCache(std::string_view hash, std::chrono::system_clock::time_point now) {
  return lookUp(fileTokenStore(), hash, now);
}

void writeCache(std::string_view hash, Response r) { fileTokenStore().keep(hash, r); }

std::expected<std::string, std::string> readCacheFile(std::string_view name) {
  auto path = absFilePath(name);
  if (!path) {
    return std::unexpected(path.error());
  }
  return files::readFile(*path);
}

std::expected<void, std::string> writeCacheFile(std::string_view name, std::string_view body) {
  auto dir = absCacheDirPath();
  if (!dir) {
    return std::unexpected(dir.error());
  }
  std::error_code ec;
  const fs::file_status status = fs::status(*dir, ec);
  // Tested before ec, because a missing path may set ec as well; the other order would report a
  // first run as a stat error.
  if (status.type() == fs::file_type::not_found) {
    if (auto made = files::createDirectories(*dir, fs::perms(0700)); !made) {
      return made;
    }
  } else if (ec) {
    return std::unexpected("stat " + files::pathText(*dir) + ": " + files::errnoText(ec.value()));
  }
  return files::writeFileAtomically(*dir / std::string(name), body, fs::perms(0600));
}

std::expected<fs::path, std::string> absFilePath(std::string_view name) {
  auto dir = absCacheDirPath();
  if (!dir) {
    return dir;
  }
  return *dir / std::string(name);
}

std::expected<fs::path, std::string> absCacheDirPath() {
  auto home = files::homeDirectory();
  if (!home) {
    return home;
  }
  return *home / ".config" / "ombra" / "cli-auth";
}

}  // namespace tesselctl::auth
