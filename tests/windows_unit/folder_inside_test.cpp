// The opener of folders inside a root on Windows: junctions and directory
// links are followed only to folders inside the root, and the folders held
// open cannot be renamed away meanwhile.
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include "temp_directory.hpp"
#include "util/atomic_file.hpp"
#include "util/files.hpp"

namespace {

using namespace tesselctl::files;
namespace fs = std::filesystem;

constexpr auto kMode = fs::perms(0755);

// A mount-point reparse point's data (REPARSE_DATA_BUFFER, which only the
// driver kit's headers declare).
struct MountPointData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  WCHAR paths[1];
};

// Makes `link` a junction to the folder `target`, as `mklink /J` does; the
// system's error when it cannot.
DWORD makeJunction(const fs::path& link, const fs::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) {
    return ::GetLastError();
  }
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
  const std::wstring print = fs::absolute(target).native();
  std::vector<unsigned char> buffer(sizeof(MountPointData) + (substitute.size() + print.size() + 2) * sizeof(WCHAR));
  auto* data = reinterpret_cast<MountPointData*>(buffer.data());
  if (data == nullptr) {
    ::RemoveDirectoryW(link.c_str());
    return ERROR_OUTOFMEMORY;
  }
  data->tag = IO_REPARSE_TAG_MOUNT_POINT;
  data->substituteOffset = 0;
  data->substituteLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  data->printOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  data->printLength = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::copy(substitute.begin(), substitute.end(), data->paths);
  data->paths[substitute.size()] = L'\0';
  std::copy(print.begin(), print.end(), data->paths + substitute.size() + 1);
  data->paths[substitute.size() + 1 + print.size()] = L'\0';
  data->dataLength = static_cast<WORD>(4 * sizeof(WORD) + (substitute.size() + print.size() + 2) * sizeof(WCHAR));
  const DWORD total = 8 + data->dataLength;
  const HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::RemoveDirectoryW(link.c_str());
    return error;
  }
  DWORD returned = 0;
  const BOOL made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data, total, nullptr, 0, &returned, nullptr);
  const DWORD error = made ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(handle);
  if (!made) {
    ::RemoveDirectoryW(link.c_str());
  }
  return error;
}

// Makes `link` a directory symbolic link to `target`; the system's error
// when it cannot (without the privilege or developer mode, for one).
DWORD makeDirectoryLink(const fs::path& link, const fs::path& target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged)) {
    return ::GetLastError();
  }
  // Wine 8 says yes and makes nothing.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return ERROR_NOT_SUPPORTED;
  }
  return ERROR_SUCCESS;
}

enum class LinkKind { Junction, DirectoryLink };

TEST(FolderInside, JunctionsAndLinksLeadOnlyToFoldersInside) {
  struct Case {
    std::string name;
    LinkKind kind;
    bool inside;  // the link leads to root\real, else to outside
  };
  const std::vector<Case> cases = {
      {"junction inside", LinkKind::Junction, true},
      {"junction out", LinkKind::Junction, false},
      {"directory link inside", LinkKind::DirectoryLink, true},
      {"directory link out", LinkKind::DirectoryLink, false},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir;
    const fs::path root = dir.path() / L"root", outside = dir.path() / L"outside";
    fs::create_directories(root / L"real");
    fs::create_directories(outside);
    const fs::path target = c.inside ? root / L"real" : outside;
    const DWORD error =
        c.kind == LinkKind::Junction ? makeJunction(root / L"link", target) : makeDirectoryLink(root / L"link", target);
    if (error != ERROR_SUCCESS) {
      std::cout << "[  NOTE    ] " << c.name << ": this system makes no such link (error " << error << ")\n";
      continue;
    }
    ++made;
    auto folder = openFolderInside(root, L"link\\sub", kMode);
    if (!c.inside) {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error().kind, FolderFailure::Kind::LeavesRoot);
      EXPECT_EQ(folder.error().at, root / L"link");
      EXPECT_TRUE(fs::is_empty(outside));
      continue;
    }
    ASSERT_TRUE(folder) << folder.error().error;
    ASSERT_TRUE(writeFileAtomically(*folder, L"f.proto", "body", fs::perms(0644), L"shown"));
    EXPECT_TRUE(fs::exists(root / L"real" / L"sub" / L"f.proto"));
  }
  if (made == 0) {
    GTEST_SKIP() << "neither junctions nor directory links can be made here";
  }
}

// Made where missing, the root itself, and a file in the way.
TEST(FolderInside, MakesFoldersAndReportsTheSystemsReason) {
  TempDirectory dir;
  const fs::path root = dir.path() / L"root";
  fs::create_directories(root);
  auto folder = openFolderInside(root, L"a\\b", kMode);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(writeFileAtomically(*folder, L"f.proto", "body", fs::perms(0644), L"shown"));
  EXPECT_TRUE(fs::exists(root / L"a" / L"b" / L"f.proto"));
  ASSERT_TRUE(openFolderInside(root, L"", kMode));
  {
    const HANDLE file = ::CreateFileW((root / L"file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
  }
  auto blocked = openFolderInside(root, L"file\\sub", kMode);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, FolderFailure::Kind::System);
  EXPECT_EQ(blocked.error().error, ENOTDIR);
  auto up = openFolderInside(root, L"a\\..\\a", kMode);
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().error, EINVAL);
}

// A folder held open cannot be renamed away (and a link put in its place)
// until the write is done.
TEST(FolderInside, AHeldFolderCannotBeRenamedAway) {
  TempDirectory dir;
  const fs::path root = dir.path() / L"root";
  fs::create_directories(root);
  {
    auto folder = openFolderInside(root, L"a\\b", kMode);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(::MoveFileW((root / L"a" / L"b").c_str(), (root / L"moved").c_str()));
    EXPECT_FALSE(::MoveFileW((root / L"a").c_str(), (root / L"moved").c_str()));
  }
  EXPECT_TRUE(::MoveFileW((root / L"a").c_str(), (root / L"moved").c_str())) << ::GetLastError();
}

}  // namespace
