// The request logs of the test servers: one JSON object a line.
#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace tesselctl::testing {

// Every finished line of `file`, parsed; a last line without its line feed
// is still being written and left out. No file: no lines.
std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& file);

}  // namespace tesselctl::testing
