#include "executable_path.hpp"

#include <cerrno>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

#include "util/files.hpp"

namespace tesselctl::updater {
namespace {

std::expected<std::filesystem::path, std::string> askTheSystem() {
#if defined(_WIN32)
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return std::unexpected("GetModuleFileName: error " + std::to_string(GetLastError()));
    }
    if (n < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), n));
    }
    buffer.resize(buffer.size() * 2);
  }
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return std::unexpected("could not find the executable's path");
  }
  return std::filesystem::path(buffer.data());
#else
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return std::unexpected("readlink /proc/self/exe: " + files::errnoText(errno));
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
#endif
}

}  // namespace

std::filesystem::path cleanPath(const std::filesystem::path& path) {
  std::filesystem::path clean = path.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty last element.
  if (!clean.has_filename() && clean.has_relative_path()) {
    clean = clean.parent_path();
  }
  return clean;
}

const std::expected<std::filesystem::path, std::string>& executablePath() {
  // Asked on first use, not at start: only the update and the daily check
  // need it, and both ask before they move the file.
  static const std::expected<std::filesystem::path, std::string> path =
      []() -> std::expected<std::filesystem::path, std::string> {
    auto found = askTheSystem();
    if (!found) {
      return found;
    }
    return cleanPath(*found);
  }();
  return path;
}

}  // namespace tesselctl::updater
