#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tesselctl::files {

// The user's home directory: HOME when set and not empty, else the password
// database's entry for the real user. On Windows: USERPROFILE when set and
// not empty. The error says why none answered.
std::expected<std::filesystem::path, std::string> homeDirectory();

}  // namespace tesselctl::files
