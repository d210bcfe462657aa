#include "executable_path.hpp"

namespace tesselctl::updater {

std::filesystem::path cleanPath(const std::filesystem::path& path) {
  std::filesystem::path clean = path.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty last element.
  if (!clean.has_filename() && clean.has_relative_path()) {
    clean = clean.parent_path();
  }
  return clean;
}

const std::expected<std::filesystem::path, std::string>& executablePath() {
  // Asked on first use, not at start: only the update and the daily check
  // need it, and both ask before they move the file.
  static const std::expected<std::filesystem::path, std::string> path =
      []() -> std::expected<std::filesystem::path, std::string> {
    auto found = detail::askTheSystem();
    if (!found) {
      return found;
    }
    return cleanPath(*found);
  }();
  return path;
}

}  // namespace tesselctl::updater
