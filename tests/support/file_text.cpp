/*
 * Reads and writes through binary streams, so line endings such as CRLF pass unchanged.
 */
#include "file_text.hpp"

#include <fstream>
#include <sstream>

namespace tesselctl::testing {

void writeText(const std::filesystem::path& file, const std::string& content) {
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path());
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  // An unopened or empty file inserts nothing, which leaves the result empty.
  content << in.rdbuf();
  return content.str();
}

}  // namespace tesselctl::testing
