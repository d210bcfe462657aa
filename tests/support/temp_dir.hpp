// One fresh directory per test case, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "file_text.hpp"

namespace tesselctl::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The names of the entries of `dir`, sorted.
std::vector<std::string> entryNames(const std::filesystem::path& dir);

// The permission bits of `path` (e.g. 0644); 0 when it does not exist.
unsigned modeOf(const std::filesystem::path& path);

}  // namespace tesselctl::testing
