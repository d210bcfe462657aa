// The Windows calls behind files.hpp. Paths go to the wide (UTF-16) calls as
// they are; descriptors are the C runtime's, in binary mode, so that a file
// holds exactly the bytes written (no CR before LF).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "files.hpp"
#include "files_windows.hpp"
#include "system_text.hpp"

#ifndef FILE_RENAME_FLAG_REPLACE_IF_EXISTS
#define FILE_RENAME_FLAG_REPLACE_IF_EXISTS 0x00000001
#endif
#ifndef FILE_RENAME_FLAG_POSIX_SEMANTICS
#define FILE_RENAME_FLAG_POSIX_SEMANTICS 0x00000002
#endif

namespace tesselctl::files {
namespace fs = std::filesystem;

int errnoFromSystemError(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BUSY:
    case ERROR_DRIVE_LOCKED:
      return EBUSY;
    default:
      return EIO;
  }
}

std::expected<void, std::string> createDirectories(const fs::path& dir, fs::perms) {
  if (dir.empty()) {
    return {};
  }
  // A drive ("C:\") or a share ("\\server\share\") is never made; only what
  // lies below it.
  fs::path current = dir.root_path();
  for (const auto& part : dir.relative_path()) {
    if (part.empty()) {
      continue;  // a trailing separator
    }
    current /= part;
    const DWORD attributes = ::GetFileAttributesW(current.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(failure("mkdir", current, ENOTDIR));
      }
      continue;
    }
    if (!::CreateDirectoryW(current.c_str(), nullptr)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_ALREADY_EXISTS) {
        return std::unexpected(failure("mkdir", current, errnoFromSystemError(error)));
      }
    }
  }
  return {};
}

struct Folder::Held {
  std::vector<HANDLE> handles;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    for (const HANDLE handle : handles) {
      ::CloseHandle(handle);
    }
  }
};

Folder::Folder(std::unique_ptr<Held> held, fs::path where) : held_(std::move(held)), where_(std::move(where)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder::~Folder() = default;

namespace {

// A folder opened with its links and junctions followed, shared for reading
// and writing but not for deletion: while it is open, nobody can rename,
// remove or replace it (nor a folder above it, which NTFS does not rename
// while something inside is open).
HANDLE openHeldFolder(const fs::path& folder) {
  return ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The path of what `handle` holds, every link and junction resolved
// ("\\?\C:\..."); empty when it cannot be told.
std::wstring finalPath(HANDLE handle) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD needed = ::GetFinalPathNameByHandleW(handle, nullptr, 0, kFlags);
  if (needed == 0) {
    return {};
  }
  std::wstring path(needed, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), needed, kFlags);
  if (length == 0 || length >= needed) {
    return {};
  }
  path.resize(length);
  return path;
}

bool holdsFolder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether `path` is `root` or lies below it; letter case counts for nothing,
// as on the file system.
bool liesWithin(const std::wstring& path, const std::wstring& root) {
  if (path.size() < root.size() || ::CompareStringOrdinal(path.data(), static_cast<int>(root.size()), root.data(),
                                                          static_cast<int>(root.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return path.size() == root.size() || path[root.size()] == L'\\' || (!root.empty() && root.back() == L'\\');
}

}  // namespace

struct FolderOpener {
  static std::expected<Folder, FolderFailure> open(const fs::path& root, const fs::path& relative);
};

std::expected<Folder, FolderFailure> openFolderInside(const fs::path& root, const fs::path& relative, fs::perms) {
  return FolderOpener::open(root, relative);
}

std::expected<Folder, FolderFailure> FolderOpener::open(const fs::path& root, const fs::path& relative) {
  using Kind = FolderFailure::Kind;
  auto held = std::make_unique<Folder::Held>();
  const auto systemFailure = [](const fs::path& at) {
    return std::unexpected(FolderFailure{Kind::System, at, errnoFromSystemError(::GetLastError())});
  };
  const HANDLE rootHandle = openHeldFolder(root);
  if (rootHandle == INVALID_HANDLE_VALUE) {
    return systemFailure(root);
  }
  held->handles.push_back(rootHandle);
  const std::wstring rootPath = finalPath(rootHandle);
  if (rootPath.empty()) {
    return systemFailure(root);
  }
  // Every step goes on from the resolved path of the folder held open, so
  // no link on the way is read twice.
  std::wstring current = rootPath;
  fs::path at = root;
  for (const auto& part : relative) {
    if (part.empty() || part == L".") {
      continue;
    }
    at /= part;
    if (part == L".." || part.has_root_name() || part.has_root_directory()) {
      return std::unexpected(FolderFailure{Kind::System, at, EINVAL});
    }
    const fs::path next = fs::path(current) / part;
    const DWORD attributes = ::GetFileAttributesW(next.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!::CreateDirectoryW(next.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return systemFailure(at);
      }
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(FolderFailure{Kind::System, at, ENOTDIR});
    }
    const HANDLE handle = openHeldFolder(next);
    if (handle == INVALID_HANDLE_VALUE) {
      return systemFailure(at);
    }
    held->handles.push_back(handle);
    if (!holdsFolder(handle)) {
      return std::unexpected(FolderFailure{Kind::System, at, ENOTDIR});
    }
    // Judged by what was opened: a link or junction put there meanwhile
    // changes nothing of the folder that is held.
    std::wstring resolved = finalPath(handle);
    if (resolved.empty()) {
      return systemFailure(at);
    }
    if (!liesWithin(resolved, rootPath)) {
      return std::unexpected(FolderFailure{Kind::LeavesRoot, at, 0});
    }
    current = std::move(resolved);
  }
  return Folder(std::move(held), fs::path(current));
}

namespace {

// A descriptor of the C runtime for a handle from CreateFileW; on failure
// the handle is closed and errno set.
UniqueFd descriptorFor(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    const int error = errno;
    ::CloseHandle(handle);
    errno = error;
    return UniqueFd();
  }
  ::_setmode(fd, _O_BINARY);
  return UniqueFd(fd);
}

}  // namespace

UniqueFd openForReading(const fs::path& file) {
  // Not _wopen: the C runtime opens without FILE_SHARE_DELETE, and a file
  // open that way cannot be replaced until it is closed; our own reading of
  // the settings or the token cache must never make a concurrent write fail.
  SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  const HANDLE handle =
      ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &notInherited,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errnoFromSystemError(::GetLastError());
    return UniqueFd();
  }
  return descriptorFor(handle, _O_RDONLY);
}

UniqueFd createNewFile(const fs::path& file) {
  // Not _wopen: the C runtime opens without FILE_SHARE_DELETE, and a file
  // open that way cannot be removed until it is closed. Hidden, as the
  // leading dot of a temporary's name hides it on other systems.
  SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  const HANDLE handle =
      ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &notInherited, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errnoFromSystemError(::GetLastError());
    return UniqueFd();
  }
  UniqueFd fd = descriptorFor(handle, _O_RDWR);
  if (!fd.valid()) {
    const int error = errno;
    ::DeleteFileW(file.c_str());
    errno = error;
  }
  return fd;
}

void unhide(const fs::path& file) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
    ::SetFileAttributesW(file.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  }
}

// Windows has no permission bits.
std::expected<void, int> giveNewFileMode(int /*fd*/, fs::perms /*mode*/) { return {}; }

std::expected<void, int> syncToDisk(int fd) {
  if (::_commit(fd) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

namespace {

// FileRenameInfoEx (Windows 10 1607), which the headers declare only for
// programs that require that version.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Another program (an editor, a virus scanner, the search indexer) has the
// file open without delete sharing: it usually lets go within moments.
bool heldOpenElsewhere(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// One attempt at the rename. First with POSIX semantics, which replaces a
// target that readers hold open with delete sharing (NTFS on Windows 10
// 1607 and later); where the system or its file system does not offer that,
// the classic replace. Either way the rename itself is not flushed to the
// disk: what makes the new content durable is syncToDisk before it.
DWORD renameOnce(const fs::path& from, const fs::path& to) {
  const HANDLE source =
      ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (source == INVALID_HANDLE_VALUE) {
    return ::GetLastError();
  }
  std::error_code ignored;
  const std::wstring target = fs::absolute(to, ignored).native();
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  if (info == nullptr) {
    ::CloseHandle(source);
    return ERROR_OUTOFMEMORY;
  }
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  info->FileName[target.size()] = L'\0';
  const BOOL renamed = ::SetFileInformationByHandle(source, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
  const DWORD error = renamed ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(source);
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
    return error;
  }
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? ERROR_SUCCESS : ::GetLastError();
}

}  // namespace

std::expected<void, int> replaceFile(const fs::path& from, const fs::path& to, std::chrono::milliseconds patience) {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    const DWORD error = renameOnce(from, to);
    if (error == ERROR_SUCCESS) {
      return {};
    }
    if (!heldOpenElsewhere(error) || std::chrono::steady_clock::now() + pause > giveUp) {
      return std::unexpected(errnoFromSystemError(error));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

std::expected<void, int> removeFile(const fs::path& file) {
  if (!::DeleteFileW(file.c_str())) {
    return std::unexpected(errnoFromSystemError(::GetLastError()));
  }
  return {};
}

// Through the wide-character calls: the narrow ones know only the ANSI code
// page, not every name.
std::expected<std::vector<std::string>, std::string> sortedEntryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(pathFromText(dir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(pathText(it->path().filename()));
  }
  if (ec) {
    const int error = ec.category() == std::system_category()
                          ? errnoFromSystemError(static_cast<unsigned long>(ec.value()))
                          : ec.value();
    return std::unexpected((names.empty() ? "open " : "readdirent ") + dir + ": " + errnoText(error));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tesselctl::files
