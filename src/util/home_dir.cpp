/*
 * Finds the home directory through one of two bodies, chosen at compile time by _WIN32: the
 * Windows body reads the environment alone, while the other falls back to the password database.
 */
#include "home_dir.hpp"

#include <cstdlib>
#include <vector>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include "system_text.hpp"

namespace tesselctl::files {

#if defined(_WIN32)

std::expected<std::filesystem::path, std::string> homeDirectory() {
  if (auto profile = environmentText("USERPROFILE"); profile && !profile->empty()) {
    return pathFromText(*profile);
  }
  return std::unexpected(std::string("%USERPROFILE% is not defined"));
}

#else

std::expected<std::filesystem::path, std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 and still leave `found` null, when the user has no entry, so both are
  // checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(std::string("$HOME is not defined"));
}

#endif

}  // namespace tesselctl::files
