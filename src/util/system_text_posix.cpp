#include <cstdlib>

#include "system_text.hpp"

namespace tesselctl::files {

// The bytes are the names: the program's UTF-8 is the system's.
std::string pathText(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path pathFromText(std::string_view text) { return std::filesystem::path(text); }

std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

void removeEnvironmentVariable(const char* name) { ::unsetenv(name); }

}  // namespace tesselctl::files
