// The path of the running executable, asked of the operating system once, on
// first use (before an update moves the file), and cleaned.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tesselctl::updater {

// The path, or the reason the operating system gave none; asked on the first
// call, and the same answer for the rest of the run. Call it before anything
// renames the executable.
const std::expected<std::filesystem::path, std::string>& executablePath();

// `path` without redundant separators and "." elements, and ".." resolved
// lexically where it can be.
std::filesystem::path cleanPath(const std::filesystem::path& path);

namespace detail {
// The path as the operating system gives it, not cleaned
// (executable_path_posix.cpp, executable_path_windows.cpp).
std::expected<std::filesystem::path, std::string> askTheSystem();
}  // namespace detail

}  // namespace tesselctl::updater
