/*
 * Finds the home directory from the environment first and from the password database second.
 */
#include "home_dir.hpp"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace tesselctl::files {

std::expected<std::filesystem::path, std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // pw_dir points into `buffer`, which dies on return; the path built here takes its own copy of
    // the text.
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(std::string("$HOME is not defined"));
}

}  // namespace tesselctl::files
