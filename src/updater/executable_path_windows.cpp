/*
 * Asks Windows for the full path of the running executable.
 */
#include <windows.h>

#include <vector>

#include "executable_path.hpp"

namespace tesselctl::updater::detail {

std::expected<std::filesystem::path, std::string> askTheSystem() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return std::unexpected("GetModuleFileName: error " + std::to_string(GetLastError()));
    }
    // A path that does not fit is cut and the count equals the buffer size, so only a smaller
    // count means the whole path arrived.
    if (n < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tesselctl::updater::detail
