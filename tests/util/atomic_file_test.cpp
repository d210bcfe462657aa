/*
 * Checks the file helpers on a real file system, with a fresh temporary directory for each test.
 * The simple cases look at content, mode, error text and leftover files after one call. The last
 * test kills a child process in the middle of endless rewrites and reads the file afterwards, to
 * show that a reader finds one whole version.
 */
#include "util/atomic_file.hpp"
#include "util/files.hpp"

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  // Shorter than the first text and with a tighter mode, so a leftover tail or the old 0644 would
  // show.
  ASSERT_TRUE(writeFileAtomically(target, "new", fs::perms(0600)));
  EXPECT_EQ(*readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailsWithTheOperatingSystemsWordsAndKeepsNothing) {
  TempDir dir;
  auto missing = writeFileAtomically(dir / "no/such/dir/f", "x", fs::perms(0644));
  ASSERT_FALSE(missing);
  // The message names the file asked for, not a temporary one.
  EXPECT_EQ(missing.error(), "open " + (dir / "no/such/dir/f").string() + ": no such file or directory");

  auto unread = readFile(dir / "nothing");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "open " + (dir / "nothing").string() + ": no such file or directory");
}

TEST(AtomicFile, CreatesDirectoriesWithParentsAndRefusesAFileInTheWay) {
  TempDir dir;
  ASSERT_TRUE(createDirectories(dir / "a/b/c", fs::perms(0700)));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  // The parents made on the way get the requested mode too, not just the last directory.
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  ASSERT_TRUE(createDirectories(dir / "a/b/c", fs::perms(0700)));  // existing: fine

  tesselctl::testing::writeText(dir / "file", "x");
  auto blocked = createDirectories(dir / "file/sub", fs::perms(0744));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("not a directory"), std::string::npos);
}

// The token cache is rewritten the same way: a process killed at any moment
// of a rewrite leaves the old token set or the new one.
TEST(AtomicFile, AKillAtAnyMomentLeavesTheOldContentOrTheNew) {
  TempDir dir;
  const auto target = dir / "cache";
  // The two differ in letter and length, so a mixture or a cut-off file equals neither.
  const std::string a(256 * 1024, 'a');
  const std::string b(128 * 1024, 'b');
  ASSERT_TRUE(writeFileAtomically(target, a, fs::perms(0600)));
  // The fixed seed repeats the same delays on each run, though scheduling still shifts where the
  // kill lands.
  std::mt19937 random(1216);
  std::uniform_int_distribution<int> moment(0, 20'000);
  int damaged = 0;
  for (int kill = 0; kill < 30; ++kill) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child never leaves this loop, so it cannot return into the test framework; only the
      // kill ends it.
      for (int i = 0;; ++i) {
        (void)writeFileAtomically(target, i % 2 == 0 ? b : a, fs::perms(0600));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Read only after waitpid, when the child is gone and can no longer change the file.
    const std::string now = *readFile(target);
    if (now != a && now != b) {
      ++damaged;
    }
  }
  EXPECT_EQ(damaged, 0);
}

}  // namespace
