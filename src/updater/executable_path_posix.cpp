/*
 * Finds the running executable through the /proc/self/exe link.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "executable_path.hpp"
#include "util/files.hpp"

namespace tesselctl::updater::detail {

std::expected<std::filesystem::path, std::string> askTheSystem() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return std::unexpected("readlink /proc/self/exe: " + files::errnoText(errno));
    }
    // readlink cuts a long path without reporting an error, so a completely filled buffer may hold
    // only part of it and is doubled for another try.
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tesselctl::updater::detail
