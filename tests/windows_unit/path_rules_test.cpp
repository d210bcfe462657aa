// The Windows path rules against Windows itself: a name the registry check
// lets through is written as exactly that file inside the tessel directory;
// the forms it refuses are the ones Windows would turn into another file or
// into no file at all.
#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "commands/workspace.hpp"
#include "temp_directory.hpp"
#include "util/files.hpp"
#include "util/files_windows.hpp"
#include "util/system_text.hpp"

namespace {

using namespace tesselctl;
using commands::PathRules;
namespace fs = std::filesystem;

// The names in `dir` as Windows lists them.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(files::pathText(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void create(const fs::path& file) {
  files::UniqueFd fd = files::createNewFile(file);
  ASSERT_TRUE(fd.valid()) << files::pathText(file);
}

TEST(WindowsPathRules, AcceptedNamesAreWrittenAsThemselvesInsideTheTesselDirectory) {
  TempDirectory base;
  const std::string tessel = files::pathText(base.path() / L"tessel");
  const struct {
    const char* dependency;  // as the registry sends it
    const char* file;
    const char* directory;  // where the file must land, below tessel
  } cases[] = {
      {"a/b", "c.proto", "a\\b"},
      {"a\\b\\..\\d", "e.proto", "a\\d"},
      {"./x//y/", "console.proto", "x\\y"},
      {"\xc3\xb6/\xe6\x97\xa5", "\xc3\xa9.proto", "\xc3\xb6\\\xe6\x97\xa5"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(commands::checkRegistryDependencyPath(c.dependency, PathRules::windows)) << c.dependency;
    ASSERT_TRUE(commands::checkRegistryFileName(c.file, PathRules::windows)) << c.file;
    const std::string dir = commands::joinPath({tessel, c.dependency}, PathRules::windows);
    EXPECT_EQ(dir, tessel + "\\" + c.directory);
    ASSERT_TRUE(files::createDirectories(files::pathFromText(dir), fs::perms::owner_all));
    create(files::pathFromText(commands::joinPath({dir, c.file}, PathRules::windows)));
    EXPECT_EQ(listing(files::pathFromText(dir)), std::vector<std::string>{c.file}) << c.dependency;
  }
}

// Why the refused forms are refused: Windows writes another file for them.
TEST(WindowsPathRules, RefusedNamesAreOnesWindowsWouldWriteElsewhere) {
  TempDirectory dir;
  // (A name with ":" would write a data stream of another file on NTFS;
  // Wine has no data streams to show that.)
  for (const char* name : {"trailing.", "blank ", "con.text.proto", "stream.proto:hidden"}) {
    EXPECT_FALSE(commands::checkRegistryFileName(name, PathRules::windows)) << name;
  }
  create(dir.path() / L"trailing.");
  create(dir.path() / L"blank ");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"blank", "trailing"}));

  for (const char* path : {"C:x", "\\\\server\\share", "a/nul", "a./b", "..\\b"}) {
    EXPECT_FALSE(commands::checkRegistryDependencyPath(path, PathRules::windows)) << path;
  }
}

}  // namespace
