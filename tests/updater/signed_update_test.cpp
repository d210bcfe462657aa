// Update with release keys, in process: the local update server publishes a
// statement and signature beside the build, made here with keys made at run
// time, and every way the release can fail to be vouched for is refused
// before the executable is touched; the statement comes before the build,
// and its size bounds the download.
#include <sys/stat.h>

#include <expected>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "release_key.hpp"
#include "updater/signed_release.hpp"
#include "updater_fixture.hpp"

namespace {

using tesselctl::testing::readText;
using tesselctl::testing::ReleaseKey;
using tesselctl::testing::releaseStatement;
using tesselctl::testing::sha256Hex;
using tesselctl::testing::UpdaterTest;
using tesselctl::testing::UpdateServer;
using tesselctl::testing::writeText;
using tesselctl::updater::Outcome;
using tesselctl::updater::Update;
using tesselctl::updater::varToVal;

constexpr const char* kOwnRelease = "2025-06-01T12:00:00Z";
constexpr const char* kNextRelease = "2025-06-02T08:30:00Z";

class SignedUpdateTest : public UpdaterTest {
 protected:
  tesselctl::updater::Environment signedEnv(const std::string& input = "y\n") {
    auto e = env(input);
    e.trust = {{first_.publicBase64(), second_.publicBase64()}, kOwnRelease};
    return e;
  }

  // The statement the release scripts would write for the new build.
  static std::string statementFor(const std::string& released = kNextRelease, const std::string& name = "tesselctl",
                                  const std::string& os = varToVal("OS", ""),
                                  const std::string& arch = varToVal("ARCH", ""),
                                  const std::string& digest = sha256Hex(kNewBuild),
                                  std::uint64_t size = std::string_view(kNewBuild).size()) {
    return releaseStatement(name, os, arch, digest, size, released);
  }
  void publish(const std::string& statement, const ReleaseKey& key) {
    server_.setStatement(statement);
    server_.setSignature(key.sign(statement));
  }

  std::string updated() const {
    const std::string exe = exe_.string();
    return "Download URL is: " + server_.buildUrl() + "\nDo you want to update tesselctl? [Y/n]\ndownloading from " +
           server_.buildUrl() + "\nrename binary to " + exe + "_old\nwriting new file " + exe + "\ndeleting " + exe +
           "_old\nupdate successful\n";
  }
  // What a refused update prints before it returns the refusal.
  std::string refused() const {
    const std::string url = server_.buildUrl();
    return "Download URL is: " + url + "\nDo you want to update tesselctl? [Y/n]\ndownloading from " + url + "\n";
  }
  bool requested(const std::string& suffix) const {
    const auto log = server_.requests();
    return std::ranges::find(log, tesselctl::testing::defaultBuildPath() + suffix) != log.end();
  }

  ReleaseKey first_ = ReleaseKey::generate();
  ReleaseKey second_ = ReleaseKey::generate();
  ReleaseKey stranger_ = ReleaseKey::generate();
};

// Either listed key will do, and a release of the same second as this
// build is no older than it.
TEST_F(SignedUpdateTest, ASignedReleaseInstallsWhicheverListedKeySignedIt) {
  struct Case {
    const ReleaseKey* key;
    std::string released;
  };
  const Case cases[] = {
      {&first_, kNextRelease},
      {&second_, kOwnRelease},
  };
  for (const auto& c : cases) {
    writeText(exe_, kCurrentBuild);
    publish(statementFor(c.released), *c.key);
    auto outcome = Update("tesselctl", signedEnv());
    ASSERT_TRUE(outcome) << c.released << ": " << outcome.error();
    EXPECT_EQ(*outcome, Outcome::Updated);
    EXPECT_EQ(out_.str(), updated());
    EXPECT_EQ(readText(exe_), kNewBuild);
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
  }
  // The statement and its signature come before the build, the build's
  // checksum is asked for again once it has matched the statement.
  const auto log = server_.requests();
  const std::string build = tesselctl::testing::defaultBuildPath();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{build + ".release", build + ".release.sig", build, build + ".checksum"}));
}

TEST_F(SignedUpdateTest, AReleaseNotVouchedForNeverTakesTheExecutablesPlace) {
  const std::string url = server_.buildUrl();
  const std::string statementUrl = url + ".release";
  const std::string good = statementFor();
  const std::string mismatch = "the release signature " + statementUrl + ".sig does not match the release statement " +
                               statementUrl + " with any release key this program trusts";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"no statement", [] {},
       "the release at " + url + " is not signed: the server answered " + statementUrl + " with status 404"},
      {"no signature", [&] { server_.setStatement(good); },
       "the release at " + url + " is not signed: the server answered " + statementUrl + ".sig with status 404"},
      // The status is judged before the size of what came with it.
      {"a large error page for the statement", [&] { server_.setStatement(std::string(5000, '<'), 404); },
       "the release at " + url + " is not signed: the server answered " + statementUrl + " with status 404"},
      {"a server failing at the statement", [&] { server_.setStatement("<html>busy</html>", 503); },
       "could not get the release statement: the server failed to answer " + statementUrl + " (status 503)"},
      {"a server failing at the signature",
       [&] {
         server_.setStatement(good);
         server_.setSignature(std::string(2000, '<'), 502);
       },
       "could not get the release signature: the server failed to answer " + statementUrl + ".sig (status 502)"},
      {"signed by an unlisted key", [&] { publish(good, stranger_); }, mismatch},
      {"a listed key's signature of another statement",
       [&] {
         server_.setStatement(good);
         server_.setSignature(first_.sign(statementFor(kOwnRelease)));
       },
       mismatch},
      {"a signature one byte short",
       [&] {
         server_.setStatement(good);
         server_.setSignature(first_.sign(good).substr(1));
       },
       "the release signature " + statementUrl + ".sig is not an Ed25519 signature (63 bytes instead of 64)"},
      {"an oversized statement", [&] { publish(good + std::string(4096, '#'), first_); },
       "the release statement " + statementUrl + " is larger than 4096 bytes"},
      {"an oversized signature",
       [&] {
         server_.setStatement(good);
         server_.setSignature(std::string(1025, 's'));
       },
       "the release signature " + statementUrl + ".sig is larger than 1024 bytes"},
      {"a signed statement with a line too many", [&] { publish(good + "channel stable\n", first_); },
       "the signed release statement " + statementUrl +
           " is unreadable: line 7: the line's key is none of name, os, arch, sha256, size and released"},
      {"another build's statement",
       [&] { publish(statementFor(kNextRelease, "tesselctl", "linux", "amd64", sha256Hex("another build")), first_); },
       "the signed release statement " + statementUrl + " names another build (SHA-256 " + sha256Hex("another build") +
           "), not the download from " + url},
      // A statement whose digest is the build's but whose size is more than
      // the build's: the download ends short of it.
      {"a download short of the signed size",
       [&] {
         publish(statementFor(kNextRelease, "tesselctl", varToVal("OS", ""), varToVal("ARCH", ""), sha256Hex(kNewBuild),
                              std::string_view(kNewBuild).size() + 1),
                 first_);
       },
       "the download from " + url + " is " + std::to_string(std::string_view(kNewBuild).size()) + " bytes, not the " +
           std::to_string(std::string_view(kNewBuild).size() + 1) + " bytes that its signed release statement " +
           statementUrl + " names"},
      {"another program", [&] { publish(statementFor(kNextRelease, "tesselctl-beta"), second_); },
       "the signed release statement " + statementUrl + " is for tesselctl-beta for " + varToVal("OS", "") + "/" +
           varToVal("ARCH", "") + ", not for tesselctl for " + varToVal("OS", "") + "/" + varToVal("ARCH", "")},
      {"one second older than this build", [&] { publish(statementFor("2025-06-01T11:59:59Z"), first_); },
       "the release at " + url + " was released at 2025-06-01T11:59:59Z, before this build (released at " +
           kOwnRelease + "): an update never goes back to an older release"},
  };
  // An old copy left by an earlier run stays as it is, too.
  const std::filesystem::path old = exe_.string() + "_old";
  writeText(old, "an older build\n");
  for (const auto& c : cases) {
    server_.setStatement("", 404);
    server_.setSignature("", 404);
    c.arrange();
    auto outcome = Update("tesselctl", signedEnv());
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.error + "; nothing was changed") << c.what;
    EXPECT_EQ(out_.str(), refused()) << c.what;
    EXPECT_EQ(readText(exe_), kCurrentBuild) << c.what;
    EXPECT_EQ(readText(old), "an older build\n") << c.what;
    EXPECT_EQ(binFiles(), (std::vector<std::string>{"tesselctl", "tesselctl_old"})) << c.what;
  }
}

// What the build itself holds is checked before anything is asked of the
// server: a key of small order (listed among good ones, with a signature
// forged for it published), and keys without a release time of this build's
// own, which could not keep an update from going back to an older release.
TEST_F(SignedUpdateTest, ABuildThatCannotCheckTakesNoUpdate) {
  const std::string weak = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // the all-zero text, of order 4
  // A statement whose hash value the weak key's order divides.
  std::string statement;
  std::optional<std::string> forged;
  for (int second = 0; second < 60 && !forged; ++second) {
    statement = statementFor("2025-06-02T08:30:" + std::string(second < 10 ? "0" : "") + std::to_string(second));
    forged = tesselctl::testing::forgedSignature(weak, statement);
  }
  ASSERT_TRUE(forged) << "OpenSSL took no forgery for the all-zero key";
  const std::string smallOrder = " is a point of small order, for which signatures can be made without any private key";
  struct Case {
    std::vector<std::string> keys;
    std::string releasedAt;
    std::string error;
  };
  const Case cases[] = {
      {{weak, first_.publicBase64()}, kOwnRelease, "built-in release key 1" + smallOrder},
      {{first_.publicBase64(), second_.publicBase64(), weak}, kOwnRelease, "built-in release key 3" + smallOrder},
      {{first_.publicBase64()},
       "",
       "this build has release keys but no release time of its own (TESSELCTL_RELEASE_TIME), so it cannot tell an "
       "older release from a newer one and takes none"},
  };
  for (const auto& c : cases) {
    server_.setStatement(statement);
    server_.setSignature(*forged);
    auto e = signedEnv();
    e.trust = {c.keys, c.releasedAt};
    auto outcome = Update("tesselctl", e);
    ASSERT_FALSE(outcome) << c.error;
    EXPECT_EQ(outcome.error(), c.error + "; nothing was changed");
    EXPECT_EQ(out_.str(), refused());
    EXPECT_EQ(readText(exe_), kCurrentBuild);
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
  }
  EXPECT_FALSE(requested(".release"));
  EXPECT_FALSE(requested(""));
  // Asked directly, the check refuses the weak key as well.
  auto checked = tesselctl::updater::checkSignedRelease(server_.buildUrl(), "tesselctl", {{weak}, kOwnRelease});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "built-in release key 1" + smallOrder);
}

// A server that sends more than the statement signed is cut off at once:
// the update ends while the server still holds the connection open, and
// no byte beyond the signed size was written. An error page longer than
// that says what it is. Nothing stays beside the executable.
TEST_F(SignedUpdateTest, TheSignedSizeBoundsTheDownload) {
  const std::string url = server_.buildUrl();
  const std::string size = std::to_string(std::string_view(kNewBuild).size());
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"the build and a mebibyte more, without end",
       [&] {
         server_.setBuild(kNewBuild + std::string(1 << 20, 'x'));
         server_.holdBuildOpen();
       },
       "the download from " + url + " goes on past the " + size + " bytes that its signed release statement names"},
      {"one byte more", [&] { server_.setBuild(kNewBuild + std::string("\n")); },
       "the download from " + url + " goes on past the " + size + " bytes that its signed release statement names"},
      {"a large error page", [&] { server_.setBuild(std::string(1 << 16, '<'), 404); },
       "failed to download the new version: the server answered " + url + " with status 404"},
  };
  for (const auto& c : cases) {
    publish(statementFor(), first_);
    c.arrange();
    auto outcome = Update("tesselctl", signedEnv());
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.error + "; nothing was changed") << c.what;
    EXPECT_EQ(out_.str(), refused()) << c.what;
    EXPECT_EQ(readText(exe_), kCurrentBuild) << c.what;
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"}) << c.what;
  }
}

// The download waits beside the executable without its execute bits while
// it arrives (the build stalls halfway) and while it is checked (the
// checksum's second request is held), signed or not; it gets them only
// when it is put in place. The server is released once the file has been
// looked at.
TEST_F(SignedUpdateTest, ANewBuildIsNotExecutableUntilEveryCheckIsDone) {
  const std::string big(1 << 20, 'b');
  struct Case {
    const char* what;
    bool signedBuild;
    std::function<void()> arrange;
    bool completes;
  };
  const Case cases[] = {
      {"stalled halfway, signed", true,
       [&] {
         server_.setBuild(big);
         server_.stallBuildMidway();
       },
       false},
      {"held at the checksum, signed", true,
       [&] { server_.holdRequest(tesselctl::testing::defaultBuildPath() + ".checksum", 2); }, true},
      {"held at the checksum, without keys", false,
       [&] { server_.holdRequest(tesselctl::testing::defaultBuildPath() + ".checksum", 2); }, true},
  };
  for (const auto& c : cases) {
    writeText(exe_, kCurrentBuild);
    server_.setBuild(kNewBuild);
    publish(statementFor(), first_);
    c.arrange();
    if (!c.completes) {
      publish(
          statementFor(kNextRelease, "tesselctl", varToVal("OS", ""), varToVal("ARCH", ""), sha256Hex(big), big.size()),
          first_);
    }
    auto e = c.signedBuild ? signedEnv() : env("y\n");
    std::optional<std::expected<Outcome, std::string>> outcome;
    std::thread updating([&] {
      outcome = Update("tesselctl", e);
      server_.clientDone();
    });
    const bool held = server_.waitUntilHeld();
    std::vector<std::string> files;
    std::optional<unsigned> mode;
    if (held) {
      files = binFiles();
      if (files.size() == 2) {
        struct stat info {};
        if (::stat((exe_.parent_path() / files[0]).c_str(), &info) == 0) {
          mode = info.st_mode & 07777;
        }
      }
    }
    server_.releaseHeld();
    updating.join();

    ASSERT_TRUE(held) << c.what << ": the update never reached the held request";
    ASSERT_EQ(files.size(), 2u) << c.what;
    EXPECT_TRUE(files[0].starts_with(".tesselctl.download-")) << files[0];
    EXPECT_EQ(mode, 0600u) << c.what;
    ASSERT_TRUE(outcome);
    if (c.completes) {
      ASSERT_TRUE(*outcome) << c.what << ": " << outcome->error();
      struct stat info {};
      ASSERT_EQ(::stat(exe_.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0744u) << c.what;
      EXPECT_EQ(readText(exe_), kNewBuild);
    } else {
      ASSERT_FALSE(*outcome) << c.what;
      EXPECT_TRUE(outcome->error().starts_with("failed to write the file: Download it manually from: "))
          << outcome->error();
      EXPECT_EQ(readText(exe_), kCurrentBuild);
    }
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"}) << c.what;
  }
}

// A build without keys asks for no statement: whatever lies beside the
// build, even one that a signed build would refuse, changes nothing.
TEST_F(SignedUpdateTest, WithoutKeysNoStatementIsAskedFor) {
  publish(statementFor("2001-01-01T00:00:00Z"), stranger_);
  auto outcome = Update("tesselctl", env("y\n"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(out_.str(), updated());
  for (const auto& path : server_.requests()) {
    EXPECT_FALSE(path.ends_with(".release") || path.ends_with(".release.sig")) << path;
  }
}

}  // namespace
