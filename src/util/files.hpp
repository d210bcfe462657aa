// Small file-system helpers whose errors read like the operating system's
// ("open <path>: no such file or directory"), as the program shows them.
// The platform's own calls live in files_posix.cpp and files_windows.cpp;
// files_windows.hpp has the calls that only Windows needs.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.hpp"

namespace tesselctl::files {

// Creates `dir` with all missing parents; new directories get `mode` less
// the umask (Windows has no permission bits: there `mode` is not used);
// existing ones are left as they are.
// The error reads "mkdir <path>: <reason>".
std::expected<void, std::string> createDirectories(const std::filesystem::path& dir,
                                                   std::filesystem::perms mode);

// Reads a whole file; the error reads "open <path>: <reason>" or "read <path>: <reason>".
std::expected<std::string, std::string> readFile(const std::filesystem::path& file);

// Opens `file` for reading, in binary mode and not inherited by processes the
// program starts; on Windows shared for deletion, so that holding it open
// never keeps another run from replacing it. Not valid, with errno set, when
// it cannot.
UniqueFd openForReading(const std::filesystem::path& file);

// Writes all of `bytes` to `fd`, going on after partial and interrupted
// writes. The error is the errno value.
std::expected<void, int> writeAll(int fd, std::span<const char> bytes);

// Gives the file open as `fd` the permission bits `mode` less the umask, as
// creating it with open(2) would have (a temporary file is made owner-only).
// Windows has no permission bits: there nothing is done. The error is the
// errno value.
std::expected<void, int> giveNewFileMode(int fd, std::filesystem::perms mode);

// Flushes what was written to `fd` to the disk. The error is the errno value.
std::expected<void, int> syncToDisk(int fd);

// How long replaceFile waits, by default, for a target that another program
// holds open (Windows only: there a file open without delete sharing cannot
// be replaced).
inline constexpr std::chrono::milliseconds kReplacePatience{2000};

// Renames `from` onto `to` in one step, replacing a file that is there. The
// rename is not flushed to the disk (sync the content first). On Windows a
// target that another program holds open (access denied, sharing violation)
// is tried again with a short back-off for up to `patience`, then the
// failure stands; the target keeps its old content. The error is the errno
// value.
std::expected<void, int> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                                     std::chrono::milliseconds patience = kReplacePatience);

// Removes the file. The error is the errno value.
std::expected<void, int> removeFile(const std::filesystem::path& file);

// The names in the directory `dir` (UTF-8 text), without "." and "..",
// sorted byte-wise. The error reads "open <dir>: <reason>" when the
// directory cannot be read at all, "readdirent <dir>: <reason>" when the
// listing broke off.
std::expected<std::vector<std::string>, std::string> sortedEntryNames(const std::string& dir);

// The text of an errno value as the program shows it: lower-case, like
// "no such file or directory".
std::string errnoText(int error);

// "<op> <path>: <errnoText(error)>", the path as UTF-8 (system_text.hpp).
std::string failure(std::string_view op, const std::filesystem::path& path, int error);

}  // namespace tesselctl::files
