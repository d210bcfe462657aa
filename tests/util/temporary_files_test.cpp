#include "util/temporary_files.hpp"

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace fs = std::filesystem;
using tesselctl::files::InterruptionDeferred;
using tesselctl::files::TemporaryFile;
using tesselctl::testing::TempDir;

namespace {

size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Runs `child` in a forked process with the handler installed. The child
// says "ready" by writing a byte; the parent then sends `sig`, lets the child
// go on by closing its end of the second pipe, and returns the wait status.
int interruptChild(int sig, const std::function<void(int ready, int go)>& child) {
  int ready[2];
  int go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) {
    ADD_FAILURE() << "pipe";
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    tesselctl::files::removeTemporariesOnInterrupt();
    child(ready[1], go[0]);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char byte;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not get ready";
  ::kill(pid, sig);
  ::close(go[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  return status;
}

void say(int fd) { (void)!::write(fd, "r", 1); }

// Waits until the parent lets go; a signal ends the process before that.
void wait(int fd) {
  char byte;
  while (::read(fd, &byte, 1) > 0) {
  }
}

TEST(TemporaryFiles, AnInterruptionRemovesThemAndEndsWithTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    const int status = interruptChild(sig, [&](int ready, int go) {
      auto a = TemporaryFile::create(dir.path(), ".a.tmp-");
      auto b = TemporaryFile::create(dir.path(), ".b.tmp-");
      auto kept = TemporaryFile::create(dir.path(), ".kept.tmp-");
      if (!a || !b || !kept || !kept->renameTo(dir / "kept")) {
        ::_exit(3);
      }
      say(ready);
      wait(go);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ", status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    // The renamed file is no longer a temporary one.
    EXPECT_TRUE(fs::exists(dir / "kept"));
    EXPECT_EQ(entries(dir.path()), 1u) << "signal " << sig;
  }
}

TEST(TemporaryFiles, ASignalTheProgramIgnoresStaysIgnored) {
  TempDir dir;
  ::signal(SIGHUP, SIG_IGN);
  const int status = interruptChild(SIGHUP, [&](int ready, int go) {
    auto file = TemporaryFile::create(dir.path(), ".a.tmp-");
    say(ready);
    wait(go);
    ::_exit(fs::exists(file->path()) ? 7 : 8);
  });
  ::signal(SIGHUP, SIG_DFL);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  // The child's _exit skipped the destructor.
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(TemporaryFiles, ADeferredInterruptionWaitsForTheSectionsEnd) {
  TempDir dir;
  const int status = interruptChild(SIGTERM, [&](int ready, int go) {
    auto file = TemporaryFile::create(dir.path(), ".new.tmp-");
    {
      InterruptionDeferred section;
      say(ready);
      wait(go);
      // The signal has arrived by now; the section still finishes its work.
      if (!file->renameTo(dir / "program")) {
        ::_exit(3);
      }
    }
    ::_exit(4);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(fs::exists(dir / "program"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(TemporaryFiles, OrdinaryWaysOutRemoveThemToo) {
  TempDir dir;
  {
    auto file = TemporaryFile::create(dir.path(), ".a.tmp-");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path().parent_path(), dir.path());
    EXPECT_TRUE(file->path().filename().string().starts_with(".a.tmp-"));
    auto moved = std::move(*file);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
  EXPECT_EQ(entries(dir.path()), 0u);

  auto missing = TemporaryFile::create(dir / "no/such", ".a.tmp-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace
