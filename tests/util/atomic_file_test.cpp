#include "util/atomic_file.hpp"
#include "util/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace fs = std::filesystem;
using tesselctl::files::createDirectories;
using tesselctl::files::readFile;
using tesselctl::files::writeFileAtomically;
using tesselctl::testing::TempDir;

using tesselctl::testing::modeOf;

namespace {

TEST(AtomicFile, ReplacesContentWithModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "c.proto";
  ASSERT_TRUE(writeFileAtomically(target, "old content that is longer", fs::perms(0644)));
  ASSERT_TRUE(writeFileAtomically(target, "new", fs::perms(0600)));
  EXPECT_EQ(*readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailsWithTheOperatingSystemsWordsAndKeepsNothing) {
  TempDir dir;
  auto missing = writeFileAtomically(dir / "no/such/dir/f", "x", fs::perms(0644));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + (dir / "no/such/dir/f").string() + ": no such file or directory");

  auto unread = readFile(dir / "nothing");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "open " + (dir / "nothing").string() + ": no such file or directory");
}

TEST(AtomicFile, CreatesDirectoriesWithParentsAndRefusesAFileInTheWay) {
  TempDir dir;
  ASSERT_TRUE(createDirectories(dir / "a/b/c", fs::perms(0700)));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  ASSERT_TRUE(createDirectories(dir / "a/b/c", fs::perms(0700)));  // existing: fine

  tesselctl::testing::writeText(dir / "file", "x");
  auto blocked = createDirectories(dir / "file/sub", fs::perms(0744));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("not a directory"), std::string::npos);
}

}  // namespace
