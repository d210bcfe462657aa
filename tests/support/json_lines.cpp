/*
 * Loads the whole log, then parses it line by line; malformed finished lines throw.
 */
#include "json_lines.hpp"

#include <sstream>
#include <string>

#include "file_text.hpp"

namespace tesselctl::testing {

std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> entries;
  std::istringstream lines(readText(file));
  for (std::string line; std::getline(lines, line);) {
    // getline reaches the end only without a closing line feed.
    if (lines.eof()) {
      break;
    }
    entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

}  // namespace tesselctl::testing
