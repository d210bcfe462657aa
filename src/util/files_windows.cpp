// The Windows calls behind files.hpp. Paths go to the wide (UTF-16) calls as
// they are; descriptors are the C runtime's, in binary mode, so that a file
// holds exactly the bytes written (no CR before LF).
#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "files.hpp"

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

UniqueFd openForReading(const fs::path& file) {
  return UniqueFd(::_wopen(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
}

UniqueFd createNewFile(const fs::path& file) {
  // Not _wopen: the C runtime opens without FILE_SHARE_DELETE, and a file
  // open that way cannot be removed until it is closed.
  SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &notInherited,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errnoFromSystemError(::GetLastError());
    return UniqueFd();
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    const int error = errno;
    ::CloseHandle(handle);
    ::DeleteFileW(file.c_str());
    errno = error;
    return UniqueFd();
  }
  ::_setmode(fd, _O_BINARY);
  return UniqueFd(fd);
}

std::expected<void, int> syncToDisk(int fd) {
  if (::_commit(fd) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<void, int> replaceFile(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(errnoFromSystemError(::GetLastError()));
  }
  return {};
}

std::expected<void, int> removeFile(const fs::path& file) {
  if (!::DeleteFileW(file.c_str())) {
    return std::unexpected(errnoFromSystemError(::GetLastError()));
  }
  return {};
}

}  // namespace tesselctl::files
