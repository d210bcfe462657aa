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

// Replaces `target` with `content`, byte for byte; the file carries `mode`
// less the process's umask (learnt once, without changing it), as open(2)
// would give it (Windows has no permission bits: `mode` is not used there).
// A reader sees the old content or the new, never a part. The temporary
// file is ".<name>.tmp-" and six random characters; it is removed on every
// way out, an interruption included (temporary_files.hpp). The directory
// must exist. The error reads like the operating system's
// ("open <path>: <reason>").
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& target, std::string_view content,
                                                     std::filesystem::perms mode);

// The same for the file `name` (a plain name) in a folder held open
// (files.hpp): the temporary and the rename stay in that folder, whatever
// its path leads to meanwhile. The errors name `shown`, the file's path as
// the user knows it.
class Folder;
std::expected<void, std::string> writeFileAtomically(const Folder& folder, const std::filesystem::path& name,
                                                     std::string_view content, std::filesystem::perms mode,
                                                     const std::filesystem::path& shown);

}  // namespace tesselctl::files
