/*
 * Finds the home directory from one environment variable; unset and empty both end in the error.
 */
#include "home_dir.hpp"

#include "system_text.hpp"

namespace tesselctl::files {

std::expected<std::filesystem::path, std::string> homeDirectory() {
  if (auto profile = environmentText("USERPROFILE"); profile && !profile->empty()) {
    return pathFromText(*profile);
  }
  return std::unexpected(std::string("%USERPROFILE% is not defined"));
}

}  // namespace tesselctl::files
