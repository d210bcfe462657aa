// The opener of folders inside a root (files::openFolderInside) on real
// folders and links: where links may lead, what is made, and that a folder
// replaced by a link after it was opened cannot lead a write out.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;
using tesselctl::files::FolderFailure;
using tesselctl::files::openFolderInside;
using tesselctl::testing::readText;
using tesselctl::testing::TempDir;

constexpr auto kMode = fs::perms(0755);

// A root with a folder and a file in it, and a folder beside the root:
//   root/real/deep, root/file, outside/
struct Layout {
  TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
  Layout() {
    fs::create_directories(root / "real" / "deep");
    fs::create_directories(outside);
    tesselctl::testing::writeText(root / "file", "x");
  }
};

TEST(FolderInside, OpensMakesAndFollowsLinksThatStayInside) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link (below the test dir) -> target
    std::string relative;
    std::string lands;  // where a file written there lies, below the test dir
  };
  const std::vector<Case> cases = {
      {"made", {}, "new/er", "root/new/er"},
      {"existing", {}, "real/deep", "root/real/deep"},
      {"the root itself", {}, "", "root"},
      {"a link inside", {{"root/l", "real"}}, "l/deep/more", "root/real/deep/more"},
      {"a link up but inside", {{"root/real/deep/up", "../.."}}, "real/deep/up/real", "root/real"},
      {"an absolute link inside", {{"root/abs", "@root/real"}}, "abs", "root/real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout at;
    for (const auto& [link, target] : c.links) {
      fs::create_directory_symlink(target.starts_with('@') ? at.dir / target.substr(1) : fs::path(target),
                                   at.dir / link);
    }
    auto folder = openFolderInside(at.root, c.relative, kMode);
    ASSERT_TRUE(folder) << folder.error().at << " " << folder.error().error;
    ASSERT_TRUE(tesselctl::files::writeFileAtomically(*folder, "f.proto", "body", fs::perms(0644), "shown"));
    EXPECT_EQ(readText(at.dir / c.lands / "f.proto"), "body");
    EXPECT_TRUE(fs::is_empty(at.outside));
  }
}

TEST(FolderInside, TheRootMayBeALink) {
  Layout at;
  const fs::path linked = at.dir / "linked";
  fs::create_directory_symlink(at.root, linked);
  auto folder = openFolderInside(linked, "real/sub", kMode);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(tesselctl::files::writeFileAtomically(*folder, "f.proto", "body", fs::perms(0644), "shown"));
  EXPECT_EQ(readText(at.root / "real" / "sub" / "f.proto"), "body");
}

TEST(FolderInside, RefusesLinksThatLeadOutAndMakesNothingThere) {
  struct Case {
    std::string name;
    std::string link, target;  // below root
    std::string relative;
    std::string at;  // the element refused, below the test dir
  };
  const std::vector<Case> cases = {
      {"relative link out", "link", "../outside", "link/sub", "root/link"},
      {"deeper, out and back in", "real/deep/l", "../../../outside/../root/../outside", "real/deep/l/x",
       "root/real/deep/l"},
      {"absolute link out", "abs", "@outside", "abs", "root/abs"},
      {"to the file system's root", "slash", "/", "slash/tmp", "root/slash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout at;
    fs::create_directory_symlink(c.target.starts_with('@') ? at.dir / c.target.substr(1) : fs::path(c.target),
                                 at.root / c.link);
    auto folder = openFolderInside(at.root, c.relative, kMode);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, FolderFailure::Kind::LeavesRoot);
    EXPECT_EQ(folder.error().at, at.dir / c.at);
    EXPECT_TRUE(fs::is_empty(at.outside));
  }
}

TEST(FolderInside, FailsWithTheSystemsReason) {
  struct Case {
    std::string relative;
    std::string at;
    int error;
  };
  const std::vector<Case> cases = {
      {"file/sub", "root/file", ENOTDIR},
      {"real/../real", "root/real/..", EINVAL},
      {"dangling/x", "root/dangling", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    Layout at;
    fs::create_directory_symlink("nowhere", at.root / "dangling");
    auto folder = openFolderInside(at.root, c.relative, kMode);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, FolderFailure::Kind::System);
    EXPECT_EQ(folder.error().at, at.dir / c.at);
    EXPECT_EQ(folder.error().error, c.error);
  }
  TempDir none;
  auto missing = openFolderInside(none / "no-root", "a", kMode);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error, ENOENT);
  EXPECT_FALSE(fs::exists(none / "no-root"));
}

// The race the opener closes: the folder is checked and opened, then
// replaced by a link that leads out, before the file is written. The write
// lands in the folder that was checked (now moved aside), never outside.
TEST(FolderInside, AFolderReplacedByALinkAfterOpeningCannotLeadTheWriteOut) {
  for (const std::string relative : {"a", "a/b"}) {
    SCOPED_TRACE(relative);
    Layout at;
    auto folder = openFolderInside(at.root, relative, kMode);
    ASSERT_TRUE(folder);
    fs::rename(at.root / "a", at.root / "moved");
    fs::create_directory_symlink(at.outside, at.root / "a");
    if (relative == "a/b") {
      fs::create_directories(at.outside / "b");
    }
    ASSERT_TRUE(tesselctl::files::writeFileAtomically(*folder, "f.proto", "body", fs::perms(0644), "shown"));
    EXPECT_EQ(readText(at.root / "moved" / fs::path(relative).lexically_relative("a") / "f.proto"), "body");
    EXPECT_FALSE(fs::exists(at.outside / "f.proto"));
    EXPECT_FALSE(fs::exists(at.outside / "b" / "f.proto"));
  }
}

}  // namespace
