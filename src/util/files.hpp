// Small file-system helpers whose errors read like the operating system's
// ("open <path>: no such file or directory"), as the program shows them.
// The platform's own calls live in files_posix.cpp and files_windows.cpp;
// files_windows.hpp has the calls that only Windows needs.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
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
std::expected<void, std::string> createDirectories(const std::filesystem::path& dir, std::filesystem::perms mode);

// A folder held open, so that what is made in it lands there even when the
// path it was found by changes meanwhile (a folder on the way replaced by a
// link). On Linux it is held by a descriptor and reached through
// /proc/self/fd; on Windows it and every folder on its way are held open
// without delete sharing, so that none of them can be renamed, removed or
// replaced while the object lives.
class Folder {
 public:
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&&) = delete;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // A path that reaches the folder held open, for the usual path-taking
  // calls (the names in it are the system's, not for showing).
  const std::filesystem::path& where() const { return where_; }

 private:
  struct Held;
  friend struct FolderOpener;
  Folder(std::unique_ptr<Held> held, std::filesystem::path where);

  std::unique_ptr<Held> held_;
  std::filesystem::path where_;
};

// Why openFolderInside gave no folder.
struct FolderFailure {
  enum class Kind {
    System,      // a call failed: `error` says why ("mkdir <at>: <reason>")
    LeavesRoot,  // `at` is a link (or a junction) that leads out of the root
  };
  Kind kind;
  std::filesystem::path at;  // root / the elements up to the one that failed
  int error = 0;             // the errno value, for System
};

// Opens, making what is missing with `mode` less the umask (as
// createDirectories does), the folder `relative` below `root`, and only when
// it lies inside `root` once every link is followed: each element is opened
// without following links, and one that is a link (a symbolic link, or on
// Windows a junction) is followed only when the folder it leads to lies
// inside `root`. `root` must exist and may itself be a link. `relative`
// holds plain elements ("a/b", on Windows "\" separates too; "" or "." for
// `root` itself); ".." and a root in it are refused with EINVAL. What the
// folder is checked by is what is opened, so a folder replaced by a link in
// between cannot lead the caller out.
std::expected<Folder, FolderFailure> openFolderInside(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative,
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
