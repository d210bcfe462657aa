// Update with release keys, in process: the local update server publishes a
// statement and signature beside the build, made here with keys made at run
// time, and every way the release can fail to be vouched for is refused
// before the executable is touched.
#include <functional>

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
                                  const std::string& digest = sha256Hex(kNewBuild)) {
    return releaseStatement(name, os, arch, digest, released);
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

  ReleaseKey first_ = ReleaseKey::generate();
  ReleaseKey second_ = ReleaseKey::generate();
  ReleaseKey stranger_ = ReleaseKey::generate();
};

// Either listed key will do, a release of the same second as this build is
// no older than it, and a build that knows no release time of its own takes
// any signed release.
TEST_F(SignedUpdateTest, ASignedReleaseInstallsWhicheverListedKeySignedIt) {
  struct Case {
    const ReleaseKey* key;
    std::string released;
    std::string ownRelease;
  };
  const Case cases[] = {
      {&first_, kNextRelease, kOwnRelease},
      {&second_, kOwnRelease, kOwnRelease},
      {&first_, "2001-01-01T00:00:00Z", ""},
  };
  for (const auto& c : cases) {
    writeText(exe_, kCurrentBuild);
    publish(statementFor(c.released), *c.key);
    auto e = signedEnv();
    e.trust.releasedAt = c.ownRelease;
    auto outcome = Update("tesselctl", e);
    ASSERT_TRUE(outcome) << c.released << ": " << outcome.error();
    EXPECT_EQ(*outcome, Outcome::Updated);
    EXPECT_EQ(out_.str(), updated());
    EXPECT_EQ(readText(exe_), kNewBuild);
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
  }
  // The two documents are asked for once the build has matched its checksum.
  const auto log = server_.requests();
  const std::string build = tesselctl::testing::defaultBuildPath();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{build, build + ".checksum", build + ".release", build + ".release.sig"}));
}

TEST_F(SignedUpdateTest, AReleaseNotVouchedForNeverTakesTheExecutablesPlace) {
  const std::string url = server_.buildUrl();
  const std::string statementUrl = url + ".release";
  const std::string good = statementFor();
  const std::string untrusted = "the release statement " + statementUrl +
                                " is not signed by any release key this program trusts";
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
      {"signed by an unlisted key", [&] { publish(good, stranger_); }, untrusted},
      {"a listed key's signature of another statement",
       [&] {
         server_.setStatement(good);
         server_.setSignature(first_.sign(statementFor(kOwnRelease)));
       },
       untrusted},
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
           " is unreadable: line 6: the line's key is none of name, os, arch, sha256 and released"},
      {"another build's statement",
       [&] { publish(statementFor(kNextRelease, "tesselctl", "linux", "amd64", sha256Hex("another build")), first_); },
       "the signed release statement " + statementUrl + " names another build (SHA-256 " +
           sha256Hex("another build") + "), not the download from " + url},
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
    EXPECT_EQ(out_.str(), "Download URL is: " + url + "\nDo you want to update tesselctl? [Y/n]\ndownloading from " +
                              url + "\n")
        << c.what;
    EXPECT_EQ(readText(exe_), kCurrentBuild) << c.what;
    EXPECT_EQ(readText(old), "an older build\n") << c.what;
    EXPECT_EQ(binFiles(), (std::vector<std::string>{"tesselctl", "tesselctl_old"})) << c.what;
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
