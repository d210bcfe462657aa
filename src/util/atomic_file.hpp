// Whole-file writes that never leave a truncated or half-written file behind:
// the content goes to a temporary file in the target's directory, which then
// replaces the target in one rename. A full disk or a killed process leaves
// either the old content or the new one; a file that replaces another is
// flushed to disk first, so that a power loss keeps one of the two as well.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesselctl::files {

// Replaces `target` with `content`; the file carries `mode` less the
// process's umask (learnt once, without changing it), as open(2) would give it. A reader sees
// the old content or the new, never a part. The directory must exist. The
// error reads like the operating system's ("open <path>: <reason>").
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& target,
                                                     std::string_view content,
                                                     std::filesystem::perms mode);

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

}  // namespace tesselctl::files
