// A release as it is published: the folder scripts/package_release.sh lays
// out, served by a local HTTPS file server on the loopback build's update
// port, and an installed copy of the program that updates itself from it:
// unsigned, and signed for the loopback build made with the test release
// keys. Windows builds packaged beside. Also the download's progress line,
// which only a terminal on standard error gets to see.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "release_key.hpp"
#include "serving_thread.hpp"
#include "temp_dir.hpp"
#include "tesselctl/config.hpp"
#include "version_line.hpp"
#include "test_ca.hpp"
#include "update_server.hpp"
#include "updater/download_template.hpp"
#include "updater/ed25519.hpp"
#include "updater/progress.hpp"
#include "updater/updater.hpp"

namespace {

using tesselctl::testing::ProcessResult;
using tesselctl::testing::ProcessSpec;
using tesselctl::testing::readText;
using tesselctl::testing::ReleaseKey;
using tesselctl::testing::releaseStatement;
using tesselctl::testing::StandardError;
using tesselctl::testing::TempDir;
using tesselctl::testing::writeText;
using tesselctl::updater::byteText;
using tesselctl::updater::progressText;
using namespace std::chrono_literals;

// What `version` prints.
using tesselctl::testing::kVersionLine;
constexpr std::string_view kClearLine = "\r\x1b[K";

TEST(ProgressText, ReadsAsAPersonCountsAndNeverOverstates) {
  constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::chrono::nanoseconds elapsed;
    std::string text;
  };
  const Case cases[] = {
      {0, std::nullopt, 0s, "0 B"},
      {0, 4 * MiB, 0s, "0 B of 4.0 MiB (0%)"},
      {512, KiB, 1s, "512 B of 1.0 KiB (50%) at 512 B/s"},
      {1536, std::nullopt, 2s, "1.5 KiB at 768 B/s"},
      {10 * MiB, 40 * MiB, 4s, "10.0 MiB of 40.0 MiB (25%) at 2.5 MiB/s"},
      {MiB, std::nullopt, 500ms, "1.0 MiB at 2.0 MiB/s"},
      // Rounded down: 100% only once the last byte is in.
      {999, 1000, 1s, "999 B of 1000 B (99%) at 999 B/s"},
      {1000, 1000, 1s, "1000 B of 1000 B (100%) at 1000 B/s"},
      // A server that sends more than it announced is not shown above 100%.
      {3000, 1000, 1s, "2.9 KiB of 1000 B (100%) at 2.9 KiB/s"},
      // A unit changes before its value would read 1024.0.
      {1023, std::nullopt, 0s, "1023 B"},
      {1048524, std::nullopt, 0s, "1023.9 KiB"},
      {1048525, std::nullopt, 0s, "1.0 MiB"},
      {3 * GiB + 512 * MiB, std::nullopt, 0s, "3.5 GiB"},
      {kMax, std::nullopt, 0s, "16777216.0 TiB"},
      // Where received * 100 and the rate leave the 64-bit range.
      {kMax - 1, kMax, 1ns, "16777216.0 TiB of 16777216.0 TiB (99%) at 16777216.0 TiB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressText(c.received, c.total, c.elapsed), c.text) << c.received;
  }
}

// Serves a folder read-only over HTTPS on 127.0.0.1, with the test CA's
// server certificate. A slow server sends each large file (the build, not the
// index or the checksum) in forty pieces a twentieth of a second apart,
// announcing the whole length first; a breaking one closes the connection
// halfway through.
class FolderServer {
 public:
  enum class Pace { AtOnce, Slowly, SlowlyThenBreakOff };

  FolderServer(std::filesystem::path root, const tesselctl::testing::TestCa& ca, int port, Pace pace)
      : root_(std::move(root)), server_(ca.certFile.c_str(), ca.keyFile.c_str()) {
    server_.Get(R"(/.*)",
                [this, pace](const httplib::Request& req, httplib::Response& res) { serve(req.path, pace, res); });
    tesselctl::testing::bindAlone(server_);
    if (!server_.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("the file server could not listen on port " + std::to_string(port));
    }
    serving_ = std::make_unique<tesselctl::testing::ServingThread<httplib::SSLServer>>(server_);
  }

 private:
  static constexpr size_t kPieces = 40;
  static constexpr size_t kLarge = size_t{1} << 20;

  void serve(const std::string& path, Pace pace, httplib::Response& res) const {
    const std::filesystem::path file = root_ / std::filesystem::path(path).relative_path();
    if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
      res.status = 404;
      return;
    }
    auto body = std::make_shared<const std::string>(readText(file));
    if (pace == Pace::AtOnce || body->size() < kLarge) {
      res.set_content(*body, "application/octet-stream");
      return;
    }
    const size_t piece = body->size() / kPieces + 1;
    const size_t end = pace == Pace::Slowly ? body->size() : body->size() / 2;
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, piece, end](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= end) {
                                 return false;  // closes the connection short of the announced length
                               }
                               std::this_thread::sleep_for(50ms);
                               sink.write(body->data() + offset, std::min(piece, end - offset));
                               return true;
                             });
  }

  std::filesystem::path root_;
  httplib::SSLServer server_;
  std::unique_ptr<tesselctl::testing::ServingThread<httplib::SSLServer>> serving_;
};

class ReleaseTest : public ::testing::Test {
 protected:
  ReleaseTest() : ca_(tesselctl::testing::makeTestCa(dir_ / "ca")) {
    std::filesystem::create_directories(dir_ / "home");
    released_ = readText(TESSELCTL_LOOPBACK_BINARY);
  }

  void SetUp() override {
    auto packaged = package({TESSELCTL_LOOPBACK_BINARY, release_.string()});
    ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;
    // The updater replaces whatever build's digest differs from the published
    // one; it compares nothing else. So the installed copy is the same
    // program with a few bytes past its end, which the loader never reads: a
    // working program that is not the released one.
    tesselctl::testing::writeText(exe_, released_ + "an older build");
    std::filesystem::permissions(exe_, std::filesystem::perms::owner_all);
  }

  ProcessResult package(std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = {"/bin/bash", TESSELCTL_PACKAGE_SCRIPT};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = tesselctl::testing::isolatedEnv(dir_ / "home");
    return tesselctl::testing::runProcess(spec);
  }

  FolderServer serve(FolderServer::Pace pace) { return FolderServer(release_, ca_, TESSELCTL_TEST_UPDATE_PORT, pace); }

  ProcessResult run(std::vector<std::string> args, const std::string& input = "",
                    StandardError err = StandardError::Pipe) {
    args.insert(args.begin(), exe_.string());
    ProcessSpec spec;
    spec.argv = std::move(args);
    spec.cwd = dir_.path();
    spec.env = tesselctl::testing::isolatedEnv(dir_ / "home", ca_.caFile);
    spec.input = input;
    spec.standardError = err;
    return tesselctl::testing::runProcess(spec);
  }

  std::vector<std::string> binFiles() const { return tesselctl::testing::entryNames(exe_.parent_path()); }

  std::string buildUrl() const {
    return "https://localhost:" + std::to_string(TESSELCTL_TEST_UPDATE_PORT) + defaultBuildLocation();
  }
  static std::string defaultBuildLocation() {
    return "/" + tesselctl::updater::varToVal("OS", "") + "/" + tesselctl::updater::varToVal("ARCH", "") + "/tesselctl";
  }
  std::string updatedOutput() const {
    const std::string exe = exe_.string();
    return "Download URL is: " + buildUrl() + "\nDo you want to update tesselctl? [Y/n]\ndownloading from " +
           buildUrl() + "\nrename binary to " + exe + "_old\nwriting new file " + exe + "\ndeleting " + exe +
           "_old\nupdate successful\n";
  }

  TempDir dir_;
  tesselctl::testing::TestCa ca_;
  std::filesystem::path release_ = dir_ / "release";
  std::filesystem::path exe_ = dir_ / "bin" / "tesselctl";
  std::string released_;
};

// The index, filled the way the updater fills it, names the build, and the
// checksum document is one sha256sum itself accepts.
TEST_F(ReleaseTest, TheFolderHoldsTheIndexTheBuildAndItsChecksum) {
  // A build for another system is packaged beside this one later.
  tesselctl::testing::writeText(dir_ / "other", "another system's build");
  auto other = package({"--os", "darwin", "--arch", "arm64", (dir_ / "other").string(), release_.string()});
  ASSERT_EQ(other.status, 0) << other.out << other.err;

  const auto index = nlohmann::json::parse(readText(release_ / "url-schema.json"));
  std::vector<std::string> vars = index.at("vars");
  std::ranges::sort(vars);
  EXPECT_EQ(vars, (std::vector<std::string>{"ARCH", "OS", "name"}));
  for (const auto& [os, arch, content] :
       {std::tuple{tesselctl::updater::varToVal("OS", ""), tesselctl::updater::varToVal("ARCH", ""), released_},
        std::tuple{std::string("darwin"), std::string("arm64"), std::string("another system's build")}}) {
    std::vector<std::string> values;
    for (const auto& entry : index.at("vars")) {
      const auto var = entry.get<std::string>();
      values.push_back(var == "OS" ? os : var == "ARCH" ? arch : tesselctl::updater::varToVal(var, "tesselctl"));
    }
    auto location = tesselctl::updater::fillTemplate(index.at("url").get<std::string>(), values);
    ASSERT_TRUE(location) << location.error();
    ASSERT_TRUE(location->starts_with("/")) << *location;
    const std::filesystem::path build = release_ / std::filesystem::path(*location).relative_path();
    EXPECT_EQ(readText(build), content) << *location;

    ProcessSpec check;
    check.argv = {"/usr/bin/sha256sum", "--check", "--strict", build.filename().string() + ".checksum"};
    check.cwd = build.parent_path();
    check.env = tesselctl::testing::isolatedEnv(dir_ / "home");
    auto checked = tesselctl::testing::runProcess(check);
    EXPECT_EQ(checked.status, 0) << *location << checked.out << checked.err;
    EXPECT_EQ(checked.out, build.filename().string() + ": OK\n");
  }
}

TEST_F(ReleaseTest, AnOlderCopyUpdatesToTheReleaseAndThenIsUpToDate) {
  auto server = serve(FolderServer::Pace::AtOnce);

  auto updated = run({"update", "--updatecheck=false"}, "y\n");
  EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
  EXPECT_EQ(updated.out, updatedOutput());
  EXPECT_EQ(readText(exe_), released_);
  EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});

  auto version = run({"version", "--updatecheck=false"});
  EXPECT_EQ(version.status, 0) << version.out << version.err;
  EXPECT_EQ(version.out, kVersionLine);

  auto again = run({"update", "--updatecheck=false"}, "y\n");
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "Download URL is: " + buildUrl() + "\nalready up-to-date\n");
  EXPECT_EQ(readText(exe_), released_);
}

// On a terminal the line is redrawn in place while the build arrives and is
// gone when the download ends, whole or broken off; standard output reads
// exactly as without a terminal.
TEST_F(ReleaseTest, ATerminalSeesTheProgressLineUntilTheDownloadEnds) {
  const std::string before = readText(exe_);
  // The total is only known once the answer's headers are in; a slow start
  // draws the line before that.
  const std::regex line(R"([0-9.]+ (B|KiB|MiB|GiB)( of )" + byteText(released_.size()) +
                        R"( \(([0-9]+)%\))? at [0-9.]+ (B|KiB|MiB|GiB)/s)");
  for (auto pace : {FolderServer::Pace::Slowly, FolderServer::Pace::SlowlyThenBreakOff}) {
    const bool completes = pace == FolderServer::Pace::Slowly;
    auto server = serve(pace);
    auto r = run({"update", "--updatecheck=false"}, "y\n", StandardError::Terminal);

    if (completes) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, updatedOutput());
      EXPECT_EQ(readText(exe_), released_);
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(r.out.starts_with("Download URL is: " + buildUrl() + "\nDo you want to update tesselctl? [Y/n]\n" +
                                    "downloading from " + buildUrl() + "\nfailed to write the file: "))
          << r.out;
      EXPECT_EQ(readText(exe_), before);
      EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
    }

    // Every drawing starts by clearing the line, and the last clearing ends the output.
    ASSERT_TRUE(r.err.starts_with(kClearLine)) << ::testing::PrintToString(r.err);
    ASSERT_TRUE(r.err.ends_with(kClearLine)) << ::testing::PrintToString(r.err);
    const std::string drawn = r.err.substr(kClearLine.size(), r.err.size() - 2 * kClearLine.size());
    std::vector<std::string> lines;
    for (size_t start = 0, next = 0; next != std::string::npos; start = next + kClearLine.size()) {
      next = drawn.find(kClearLine, start);
      lines.push_back(drawn.substr(start, next - start));
    }
    int lastPercent = 0;
    int withTotal = 0;
    for (const auto& text : lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(text, match, line)) << ::testing::PrintToString(text);
      if (match[2].matched) {
        const int percent = std::stoi(match[3]);
        EXPECT_GE(percent, lastPercent) << text;
        EXPECT_LE(percent, completes ? 100 : 50) << text;
        lastPercent = percent;
        ++withTotal;
      }
    }
    EXPECT_GE(withTotal, 1) << ::testing::PrintToString(r.err);
    tesselctl::testing::writeText(exe_, before);
  }
}

TEST_F(ReleaseTest, APipeSeesNoProgress) {
  auto server = serve(FolderServer::Pace::Slowly);
  auto r = run({"update", "--updatecheck=false"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, updatedOutput());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readText(exe_), released_);
}

// The words of the Windows builds come from the PE header's machine field;
// the build is served under the name the Windows program asks for,
// "tesselctl" (the program name, not its file name tesselctl.exe), at the
// location the index gives it, with its checksum and, signed, a statement
// for that system.
TEST_F(ReleaseTest, AWindowsBuildIsServedWhereTheWindowsProgramLooks) {
  // An MZ stub whose last field points at the PE signature and the COFF
  // header, whose first field is the machine.
  const auto peFile = [](std::uint16_t machine, std::string_view rest) {
    std::string file(0x40, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    file[0x3c] = 0x40;
    file += std::string("PE\0\0", 4);
    file.push_back(static_cast<char>(machine & 0xff));
    file.push_back(static_cast<char>(machine >> 8));
    file += std::string(18, '\0');
    return file + std::string(rest);
  };
  const auto firstKey = ReleaseKey::fromPem(std::filesystem::path(TESSELCTL_TEST_RELEASE_KEYS) / "first.pem");
  const auto secondKey = ReleaseKey::fromPem(std::filesystem::path(TESSELCTL_TEST_RELEASE_KEYS) / "second.pem");
  const std::string timeStamp = "tesselctl release time: " TESSELCTL_TEST_RELEASE_TIME;
  const std::string stamp =
      timeStamp + "\ntesselctl release keys: [" + secondKey.publicBase64() + "," + firstKey.publicBase64() + "]";
  const std::string index = readText(release_ / "url-schema.json");
  for (const auto& [machine, arch] : {std::pair<std::uint16_t, std::string>{0x8664, "amd64"}, {0x14c, "386"}}) {
    const std::string content = peFile(machine, "\n" + stamp + "\n" + arch);
    const std::filesystem::path exe = dir_ / arch / "tesselctl.exe";
    writeText(exe, content);
    auto packaged =
        package({"--signing-key", (std::filesystem::path(TESSELCTL_TEST_RELEASE_KEYS) / "first.pem").string(),
                 exe.string(), release_.string()});
    ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;

    EXPECT_EQ(readText(release_ / "url-schema.json"), index);
    const auto schema = nlohmann::json::parse(index);
    std::vector<std::string> values;
    for (const auto& var : schema.at("vars")) {
      values.push_back(var == "OS" ? "windows" : var == "ARCH" ? arch : var == "name" ? "tesselctl" : "asdf");
    }
    auto location = tesselctl::updater::fillTemplate(schema.at("url").get<std::string>(), values);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(*location, "/windows/" + arch + "/tesselctl");
    const std::filesystem::path build = release_ / std::filesystem::path(*location).relative_path();
    EXPECT_EQ(readText(build), content);

    ProcessSpec check;
    check.argv = {"/usr/bin/sha256sum", "--check", "--strict", "tesselctl.checksum"};
    check.cwd = build.parent_path();
    check.env = tesselctl::testing::isolatedEnv(dir_ / "home");
    auto checked = tesselctl::testing::runProcess(check);
    EXPECT_EQ(checked.out, "tesselctl: OK\n") << checked.err;

    const std::string statement = readText(build.string() + ".release");
    EXPECT_EQ(statement, releaseStatement("tesselctl", "windows", arch, tesselctl::testing::sha256Hex(content),
                                          content.size(), TESSELCTL_TEST_RELEASE_TIME));
    auto key = tesselctl::updater::ed25519KeyFromBase64(firstKey.publicBase64());
    ASSERT_TRUE(key);
    EXPECT_TRUE(tesselctl::updater::ed25519Verify(*key, statement, readText(build.string() + ".release.sig")));
  }

  // What cannot be told, or signed, is not packaged at all: a signed
  // release is only made of a build that checks the releases signed with
  // this key.
  const std::pair<std::string, std::string> refused[] = {
      {peFile(0x1c4, stamp), "cannot tell the system and processor"},                   // 32-bit ARM
      {"MZ" + std::string(0x3e, '\0') + "NE", "cannot tell the system and processor"},  // no PE signature
      {peFile(0x8664, ""), "carries no release time to sign"},
      {peFile(0x8664, timeStamp), "carries no list of release keys"},
      {peFile(0x8664, timeStamp + "\ntesselctl release keys: []"),
       "has no release keys, so it checks no update it takes"},
      {peFile(0x8664, timeStamp + "\ntesselctl release keys: [" + secondKey.publicBase64() + "]"),
       "does not list the public key of"},
  };
  for (const auto& [content, error] : refused) {
    writeText(dir_ / "odd.exe", content);
    auto packaged =
        package({"--signing-key", (std::filesystem::path(TESSELCTL_TEST_RELEASE_KEYS) / "first.pem").string(),
                 (dir_ / "odd.exe").string(), (dir_ / "odd").string()});
    EXPECT_EQ(packaged.status, 1) << error;
    EXPECT_NE(packaged.err.find(error), std::string::npos) << packaged.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "odd")) << error;
  }
}

// The loopback build made with the two test release keys and a fixed release
// time, installed with a few bytes past its end as before, updating from
// releases that scripts/package_release.sh signed.
class SignedReleaseTest : public ReleaseTest {
 protected:
  void SetUp() override {
    signed_ = readText(TESSELCTL_SIGNED_BINARY);
    writeText(exe_, installed());
    std::filesystem::permissions(exe_, std::filesystem::perms::owner_all);
  }

  std::string installed() const { return signed_ + "an older build"; }
  static std::filesystem::path key(const std::string& which) {
    return std::filesystem::path(TESSELCTL_TEST_RELEASE_KEYS) / (which + ".pem");
  }
  static std::string publicKey(const std::string& which) { return ReleaseKey::fromPem(key(which)).publicBase64(); }
  // A build of a few lines that carries its release time and its release
  // keys (by default the two of the signed loopback build) as the program
  // does.
  std::filesystem::path scriptBuild(const std::string& released, const std::string& says,
                                    const std::string& keys = publicKey("first") + "," + publicKey("second")) {
    const std::filesystem::path file = dir_ / "builds" / says;
    writeText(file, "#!/bin/sh\n# tesselctl release time: " + released + "\n# tesselctl release keys: [" + keys +
                        "]\necho " + says + "\n");
    return file;
  }
  // Packaged as this system's build, unless `os` and `arch` say otherwise.
  ProcessResult packageSigned(const std::filesystem::path& binary, const std::filesystem::path& signingKey,
                              const std::string& os = tesselctl::updater::varToVal("OS", ""),
                              const std::string& arch = tesselctl::updater::varToVal("ARCH", "")) {
    std::vector<std::string> args = {"--signing-key", signingKey.string(), "--os", os, "--arch", arch};
    args.push_back(binary.string());
    args.push_back(release_.string());
    return package(args);
  }
  std::filesystem::path served() const {
    return release_ / std::filesystem::path(defaultBuildLocation()).relative_path();
  }
  std::string refusal(const std::string& error) const {
    return "Download URL is: " + buildUrl() + "\nDo you want to update tesselctl? [Y/n]\ndownloading from " +
           buildUrl() + "\n" + error + "; nothing was changed\n";
  }
  // Compared whole, without the diff of two programs that a failure would print.
  void expectUntouched() const {
    EXPECT_TRUE(readText(exe_) == installed()) << "the installed program was changed";
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
  }

  std::string signed_;
};

TEST_F(SignedReleaseTest, ASignedReleaseInstallsWhicheverListedKeySignedIt) {
  struct Case {
    std::string key;
    std::filesystem::path build;
    std::vector<std::string> run;  // what the installed build is then asked
    std::string says;
  };
  const Case cases[] = {
      // A newer release.
      {"first", scriptBuild("2025-06-02T00:00:00Z", "newer"), {}, "newer\n"},
      // The program itself, released the same second as the installed copy.
      {"second", TESSELCTL_SIGNED_BINARY, {"version", "--updatecheck=false"}, kVersionLine},
  };
  for (const auto& c : cases) {
    writeText(exe_, installed());
    auto packaged = packageSigned(c.build, key(c.key));
    ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;
    const std::string build = readText(c.build);
    const std::string released = c.key == "first" ? "2025-06-02T00:00:00Z" : TESSELCTL_TEST_RELEASE_TIME;
    EXPECT_EQ(
        readText(served().string() + ".release"),
        releaseStatement("tesselctl", tesselctl::updater::varToVal("OS", ""), tesselctl::updater::varToVal("ARCH", ""),
                         tesselctl::testing::sha256Hex(build), build.size(), released));

    auto server = serve(FolderServer::Pace::AtOnce);
    auto updated = run({"update", "--updatecheck=false"}, "y\n");
    EXPECT_EQ(updated.status, 0) << c.key << updated.out << updated.err;
    EXPECT_EQ(updated.out, updatedOutput()) << c.key;
    EXPECT_TRUE(readText(exe_) == build) << c.key << ": the release is not in place";
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});

    auto after = run(c.run);
    EXPECT_EQ(after.out, c.says) << c.key << after.err;
  }
}

// Whoever controls the download server can replace the build and its
// checksum together, so that the digest matches; without the release key
// they cannot make a statement that names their build.
TEST_F(SignedReleaseTest, AServerSideAttackerCannotSwapTheBuild) {
  const ReleaseKey attacker = ReleaseKey::generate();
  const std::string attack = "#!/bin/sh\n# tesselctl release time: 2030-01-01T00:00:00Z\n# tesselctl release keys: [" +
                             attacker.publicBase64() + "]\necho attacker\n";
  const std::string genuineDigest = tesselctl::testing::sha256Hex(signed_);
  const std::string statementUrl = buildUrl() + ".release";
  const auto replaceBuild = [&] {
    writeText(served(), attack);
    writeText(served().string() + ".checksum", tesselctl::testing::sha256Hex(attack) + "  tesselctl\n");
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"statement removed",
       [&] {
         replaceBuild();
         std::filesystem::remove(served().string() + ".release");
         std::filesystem::remove(served().string() + ".release.sig");
       },
       "the release at " + buildUrl() + " is not signed: the server answered " + statementUrl + " with status 404"},
      {"statement kept", replaceBuild,
       "the signed release statement " + statementUrl + " names another build (SHA-256 " + genuineDigest +
           "), not the download from " + buildUrl()},
      {"statement signed with a key of their own",
       [&] {
         attacker.writePem(dir_ / "attacker.pem");
         writeText(dir_ / "attack", attack);
         auto packaged = packageSigned(dir_ / "attack", dir_ / "attacker.pem");
         ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;
       },
       "the release signature " + statementUrl + ".sig does not match the release statement " + statementUrl +
           " with any release key this program trusts"},
  };
  for (const auto& c : cases) {
    auto packaged = packageSigned(TESSELCTL_SIGNED_BINARY, key("first"));
    ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;
    c.arrange();
    auto server = serve(FolderServer::Pace::AtOnce);
    auto r = run({"update", "--updatecheck=false"}, "y\n");
    EXPECT_EQ(r.status, 1) << c.what << r.err;
    EXPECT_EQ(r.out, refusal(c.error)) << c.what;
    expectUntouched();
  }
}

TEST_F(SignedReleaseTest, AnOlderSignedReleaseIsRefused) {
  auto packaged = packageSigned(scriptBuild("2025-06-01T11:59:59Z", "older"), key("first"));
  ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;
  auto server = serve(FolderServer::Pace::AtOnce);
  auto r = run({"update", "--updatecheck=false"}, "y\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, refusal("the release at " + buildUrl() +
                           " was released at 2025-06-01T11:59:59Z, before this build (released at " +
                           TESSELCTL_TEST_RELEASE_TIME + "): an update never goes back to an older release"));
  expectUntouched();
}

// A genuine signed release of this program for another system or processor,
// put where this build looks.
TEST_F(SignedReleaseTest, AStatementForAnotherSystemIsRefused) {
  const std::string os = tesselctl::updater::varToVal("OS", "");
  const std::string arch = tesselctl::updater::varToVal("ARCH", "");
  const std::string otherOs = os == "windows" ? "linux" : "windows";
  const std::string otherArch = arch == "arm64" ? "amd64" : "arm64";
  for (const auto& [statementOs, statementArch] : {std::pair{otherOs, arch}, std::pair{os, otherArch}}) {
    auto packaged = packageSigned(TESSELCTL_SIGNED_BINARY, key("first"), statementOs, statementArch);
    ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;
    const std::filesystem::path other = release_ / statementOs / statementArch / "tesselctl";
    std::filesystem::create_directories(served().parent_path());
    for (const std::string suffix : {"", ".checksum", ".release", ".release.sig"}) {
      std::filesystem::copy_file(other.string() + suffix, served().string() + suffix,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    auto server = serve(FolderServer::Pace::AtOnce);
    auto r = run({"update", "--updatecheck=false"}, "y\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, refusal("the signed release statement " + buildUrl() + ".release is for tesselctl for " +
                             statementOs + "/" + statementArch + ", not for tesselctl for " + os + "/" + arch));
    expectUntouched();
  }
}

// A signed build that checks nothing would take any update that matches its
// checksum from then on, and so would every installation of it: the package
// script reads the build's keys from the binary and signs only a build that
// lists the signing key, and release.sh stops before it builds anything
// when it is to sign builds without keys.
TEST_F(SignedReleaseTest, OnlyABuildThatChecksIsSigned) {
  const std::string first = publicKey("first");
  const std::string second = publicKey("second");
  // The loopback build as it is linked, with an empty list of keys, given a
  // release time past its end as a release build would carry one.
  const std::filesystem::path unsignedBuild = dir_ / "builds" / "unsigned";
  writeText(unsignedBuild,
            readText(TESSELCTL_LOOPBACK_BINARY) + "tesselctl release time: " + TESSELCTL_TEST_RELEASE_TIME);
  struct Case {
    std::filesystem::path binary;
    std::string error;
  };
  const Case cases[] = {
      {unsignedBuild, "package_release.sh: " + unsignedBuild.string() +
                          " has no release keys, so it checks no update it takes; build it with "
                          "-DTESSELCTL_UPDATE_PUBLIC_KEYS=" +
                          first + " before signing it\n"},
      {scriptBuild(TESSELCTL_TEST_RELEASE_TIME, "second-only", second),
       "package_release.sh: " + (dir_ / "builds" / "second-only").string() + " does not list the public key of " +
           key("first").string() + " (" + first + ") among its release keys (" + second + ")\n"},
  };
  for (const auto& c : cases) {
    auto packaged = packageSigned(c.binary, key("first"));
    EXPECT_EQ(packaged.status, 1) << c.binary;
    EXPECT_EQ(packaged.err, c.error);
    EXPECT_FALSE(std::filesystem::exists(release_)) << c.binary;
  }
  // A build that lists both keys is signed with either.
  auto packaged = packageSigned(scriptBuild(TESSELCTL_TEST_RELEASE_TIME, "both"), key("second"));
  EXPECT_EQ(packaged.status, 0) << packaged.out << packaged.err;

  // release.sh: keys neither given nor kept by the build directory, given
  // as commas and spaces, or kept empty by the build directory.
  const std::string refusal =
      "release.sh: --signing-key needs builds with release keys, or they would check no update they take: give "
      "-DTESSELCTL_UPDATE_PUBLIC_KEYS=<public key> (scripts/release_public_key.sh prints it)\n";
  const std::filesystem::path kept = dir_ / "kept-build";
  writeText(kept / "CMakeCache.txt", "TESSELCTL_UPDATE_PUBLIC_KEYS:STRING=\nTESSELCTL_RELEASE_TIME:STRING=\n");
  const std::pair<std::filesystem::path, std::vector<std::string>> runs[] = {
      {dir_ / "new-build", {}},
      {dir_ / "new-build", {"-DTESSELCTL_UPDATE_PUBLIC_KEYS=, ;"}},
      {kept, {}},
  };
  for (const auto& [build, settings] : runs) {
    ProcessSpec spec;
    spec.argv = {"/bin/bash",
                 TESSELCTL_RELEASE_SCRIPT,
                 "--build-dir",
                 build.string(),
                 "--signing-key",
                 key("first").string(),
                 "-DTESSELCTL_DOWNLOAD_BASE=https://download.example"};
    spec.argv.insert(spec.argv.end(), settings.begin(), settings.end());
    spec.env = tesselctl::testing::isolatedEnv(dir_ / "home");
    auto r = tesselctl::testing::runProcess(spec);
    EXPECT_EQ(r.status, 1) << build << r.out;
    EXPECT_EQ(r.err, refusal) << build;
    EXPECT_EQ(r.out, "") << build;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new-build"));
  EXPECT_EQ(tesselctl::testing::entryNames(kept), std::vector<std::string>{"CMakeCache.txt"});
}

}  // namespace
