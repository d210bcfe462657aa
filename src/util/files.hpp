// Small file-system helpers whose errors read like the operating system's
// ("open <path>: no such file or directory"), as the program shows them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tesselctl::files {

// Creates `dir` with all missing parents; new directories get `mode` less
// the umask; existing ones are left as they are.
// The error reads "mkdir <path>: <reason>".
std::expected<void, std::string> createDirectories(const std::filesystem::path& dir,
                                                   std::filesystem::perms mode);

// Reads a whole file; the error reads "open <path>: <reason>" or "read <path>: <reason>".
std::expected<std::string, std::string> readFile(const std::filesystem::path& file);

// The text of an errno value as the program shows it: lower-case, like
// "no such file or directory".
std::string errnoText(int error);

// "<op> <path>: <errnoText(error)>".
std::string failure(std::string_view op, const std::filesystem::path& path, int error);

}  // namespace tesselctl::files
