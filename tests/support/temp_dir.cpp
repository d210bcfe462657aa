/*
 * Gives a test a private directory that lives as long as its object, with helpers to look at names
 * and modes inside it.
 */
#include "temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tesselctl::testing {

TempDir::TempDir() {
  const auto base = std::filesystem::temp_directory_path() / "tesselctl-test-XXXXXX";
  std::string pattern = base.string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = std::filesystem::path(name.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave directories without write or search bits behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Must happen before the increment, which opens this directory to descend into it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

// Directory iteration has no defined order; sorting lets tests compare against a fixed list.
// Throws when `dir` cannot be opened.
std::vector<std::string> entryNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type and keeps setuid, setgid and sticky: 0100644 gives 0644. Any stat
// failure gives 0.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777u;
}

}  // namespace tesselctl::testing
