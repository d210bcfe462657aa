// Whole files as text, for tests and the test servers alike.
#pragma once

#include <filesystem>
#include <string>

namespace tesselctl::testing {

// Writes `content` to `file`, creating parent directories.
void writeText(const std::filesystem::path& file, const std::string& content);

// Reads a whole file; "" when it cannot be read.
std::string readText(const std::filesystem::path& file);

}  // namespace tesselctl::testing
