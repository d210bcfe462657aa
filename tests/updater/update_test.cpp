#include <sys/stat.h>

#include <gtest/gtest.h>

#include "updater_fixture.hpp"

namespace {

using tesselctl::testing::readText;
using tesselctl::testing::sha256Hex;
using tesselctl::testing::UpdaterTest;
using tesselctl::testing::writeText;
using tesselctl::updater::Outcome;
using tesselctl::updater::Update;

class UpdateTest : public UpdaterTest {
 protected:
  std::string prompt() const {
    return "Download URL is: " + server_.buildUrl() + "\nDo you want to update tesselctl? [Y/n]\n";
  }
  // Lists the folder as well as reading the file, so a leftover temporary file or _old copy fails
  // the check even when the executable is intact.
  void expectUntouched() const {
    EXPECT_EQ(readText(exe_), kCurrentBuild);
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
  }
  // The server's log covers the whole test, so one call after a loop answers for each run in it.
  bool buildWasRequested() const {
    const auto log = server_.requests();
    return std::find(log.begin(), log.end(), tesselctl::testing::defaultBuildPath()) != log.end();
  }
};

TEST_F(UpdateTest, AnUpToDateBuildSaysSoAndAsksNothing) {
  // The published digest is that of the installed file, which makes it current. The "y" stays
  // unused and would start a download if the question were asked.
  server_.setChecksum(sha256Hex(kCurrentBuild) + "  tesselctl\n");
  auto outcome = Update("tesselctl", env("y\n"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, Outcome::Unchanged);
  EXPECT_EQ(out_.str(), "Download URL is: " + server_.buildUrl() + "\nalready up-to-date\n");
  EXPECT_FALSE(buildWasRequested());
  expectUntouched();
}

TEST_F(UpdateTest, AnyAnswerButYOrYesDeclinesSilently) {
  // Spaces count, so " y" and "y " decline. So does a "y" or "yes" that input ends without a
  // newline.
  for (const char* answer : {"n\n", "no\n", "\n", " y\n", "y \n", "yy\n", "yes please\n", "y", "yes", ""}) {
    auto outcome = Update("tesselctl", env(answer));
    ASSERT_TRUE(outcome) << answer << ": " << outcome.error();
    EXPECT_EQ(*outcome, Outcome::Unchanged) << answer;
    EXPECT_EQ(out_.str(), prompt()) << answer;
  }
  EXPECT_FALSE(buildWasRequested());
  expectUntouched();
}

TEST_F(UpdateTest, YesPutsTheVerifiedBuildInPlaceAndLeavesNoOldCopy) {
  for (const char* answer : {"y\n", "Y\n", "yes\n", "YES\n", "Yes\n", "y\r\n"}) {
    // The round before left the new build here; without this reset its digest would match the
    // published one and the run would end as Unchanged.
    writeText(exe_, kCurrentBuild);
    auto outcome = Update("tesselctl", env(answer));
    ASSERT_TRUE(outcome) << answer << ": " << outcome.error();
    EXPECT_EQ(*outcome, Outcome::Updated) << answer;
    const std::string exe = exe_.string();
    EXPECT_EQ(out_.str(), prompt() + "downloading from " + server_.buildUrl() + "\nrename binary to " + exe +
                              "_old\nwriting new file " + exe + "\ndeleting " + exe + "_old\nupdate successful\n");
    EXPECT_EQ(readText(exe_), kNewBuild);
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
    struct stat info {};
    ASSERT_EQ(::stat(exe_.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly rwxr--r--.
    EXPECT_EQ(info.st_mode & 07777, 0744u) << answer;
  }
}

TEST_F(UpdateTest, AnOldCopyLeftByAnEarlierRunIsReplacedAndRemoved) {
  writeText(dir_ / "bin" / "tesselctl_old", "older build");
  auto outcome = Update("tesselctl", env("y\n"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(readText(exe_), kNewBuild);
  EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
}

// Every way a download can go wrong stops before the executable is touched,
// and the temporary file beside it is gone again.
TEST_F(UpdateTest, ABadDownloadNeverTakesTheExecutablesPlace) {
  const std::string url = server_.buildUrl();
  struct Case {
    const char* what;
    std::function<void(tesselctl::testing::UpdateServer&)> arrange;
    std::string error;  // the start of the message
  };
  const Case cases[] = {
      {"error status", [](auto& s) { s.setBuild("<html>Not Found</html>", 404); },
       "failed to download the new version: the server answered " + url + " with status 404; nothing was changed"},
      {"digest mismatch", [](auto& s) { s.setBuild("#!/bin/sh\necho tampered build\n"); },
       "the download from " + url + " does not match its published SHA-256 checksum; nothing was changed"},
      {"upper-case digest",
       [](auto& s) {
         // This text also differs from the current build's digest, so the run passes the
         // up-to-date check, downloads, and refuses only at verification.
         std::string upper = sha256Hex(kNewBuild);
         std::ranges::transform(upper, upper.begin(),
                                [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
         s.setChecksum(upper);
       },
       "the download from " + url + " does not match its published SHA-256 checksum; nothing was changed"},
      {"empty checksum", [](auto& s) { s.setChecksum(""); },
       "the download from " + url + " does not match its published SHA-256 checksum; nothing was changed"},
      {"connection dropped", [](auto& s) { s.setBuild(std::string(1 << 20, 'x')), s.breakBuildMidway(); },
       "failed to write the file: Download it manually from: " + url + "\nGET " + url + ": "},
  };
  for (const auto& c : cases) {
    // The server keeps what the previous case set. Without these defaults the tampered build would
    // still be served in the upper-case digest case, which would then be refused for the wrong
    // reason.
    server_.setBuild(kNewBuild);
    server_.setChecksum(sha256Hex(kNewBuild) + "  tesselctl\n");
    c.arrange(server_);
    auto outcome = Update("tesselctl", env("y\n"));
    ASSERT_FALSE(outcome) << c.what;
    // Found at position 0 means the message starts with this text; the dropped connection's
    // message may go on with a reason that is not pinned here.
    EXPECT_EQ(outcome.error().rfind(c.error, 0), 0u) << c.what << ": " << outcome.error();
    EXPECT_EQ(out_.str(), prompt() + "downloading from " + url + "\n") << c.what;
    expectUntouched();
  }
}

TEST_F(UpdateTest, FailuresBeforeTheDownloadChangeNothing) {
  auto noPath = env("y\n");
  noPath.executable = std::unexpected(std::string("readlink /proc/self/exe: no such file or directory"));
  auto outcome = Update("tesselctl", noPath);
  ASSERT_FALSE(outcome);
  // The digest of an unknown executable cannot be taken either.
  EXPECT_EQ(outcome.error(),
            "could not check if up-to-date (updating might resolve this issue): could not evaluate checksum of binary: "
            "readlink /proc/self/exe: no such file or directory");

  server_.setIndex("not json");
  outcome = Update("tesselctl", env("y\n"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().rfind("could not get URL: the update index is not valid JSON: ", 0), 0u) << outcome.error();
  // The index fails before an address is known, so not even the "Download URL" line is printed.
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(buildWasRequested());
  expectUntouched();
}

TEST_F(UpdateTest, AnExecutableThatCannotBeMovedAsideStaysInPlace) {
  // A non-empty directory at the old-copy path makes the rename fail, even for root.
  writeText(dir_ / "bin" / "tesselctl_old" / "keep", "x");
  auto outcome = Update("tesselctl", env("y\n"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().rfind("failed to rename the binary to " + exe_.string() + "_old: ", 0), 0u)
      << outcome.error();
  EXPECT_EQ(readText(exe_), kCurrentBuild);
  // The blocking directory stays, so expectUntouched() would fail here; the list still shows that
  // no temporary file is left.
  EXPECT_EQ(binFiles(), (std::vector<std::string>{"tesselctl", "tesselctl_old"}));
}

}  // namespace
