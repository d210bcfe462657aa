// The per-user installer under Wine, as a user meets it: the MSI of the
// loopback build (scripts/windows/msi.sh), program and installer signed with a
// code-signing certificate of a CA made at run time (scripts/windows/sign.sh),
// installed with `msiexec /i ... /qn`; a new console finds the program on the
// user's PATH; the installed program updates itself from the HTTPS download
// server on loopback to a newer signed build, which keeps its signature; a
// newer MSI upgrades the updated installation in place; `msiexec /x ... /qn`
// takes the program, the copy the update left and the PATH entry, and leaves
// the user's own PATH entries, token cache and settings. Skipped unless the
// environment names the Windows program and its unsigned build
// (TESSELCTL_WINE_UNSIGNED_EXE), as scripts/windows/test.sh does.
//
// What Wine cannot show: it runs every program with administrator rights, so
// "installs without them" is shown by the package (per-user, no elevation
// asked; tests/packaging) rather than by a refused elevation; and Wine
// registers the uninstall entry under HKLM where Windows uses HKCU for a
// per-user product, so both are looked at. Wine's msi also joins an appended
// PATH entry to a PATH already there with two separators (Windows with one),
// and Wine's cmd stops its search at the empty entry between them, so the
// cases of the console begin without a user PATH, and the case of the user's
// own PATH entries compares the entries that are not empty.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download_server.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "tesselctl/config.hpp"
#include "test_ca.hpp"
#include "update_server.hpp"
#include "version_line.hpp"
#include "wine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::testing;

const fs::path kScripts = fs::path(TESSELCTL_SOURCE_DIR) / "scripts" / "windows";
const std::string kUserPath = "C:\\tesselctl-test-tools";

// The project's version with its last number one higher: the next release.
std::string nextVersion() {
  std::string version(tesselctl::config::kVersion);
  const std::size_t dot = version.rfind('.');
  return version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + 1);
}

class WindowsInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = wineFromEnvironment();
    if (!found) GTEST_SKIP() << found.error();
    const char* unsignedExe = std::getenv("TESSELCTL_WINE_UNSIGNED_EXE");
    if (unsignedExe == nullptr || *unsignedExe == '\0') {
      GTEST_SKIP() << "TESSELCTL_WINE_UNSIGNED_EXE names no unsigned loopback program to install";
    }
    wine_ = std::move(*found);
    unsigned_ = readText(unsignedExe);
    arch_ = programArchWord() == "386" ? "i686" : "x86_64";
    installDir_ = wine_.home / "AppData" / "Local" / "Programs" / "tesselctl";
    installDirOnWindows_ = "C:\\users\\" + wine_.home.filename().string() + "\\AppData\\Local\\Programs\\tesselctl\\";
    for (const fs::path& d : {home_, work_, dir_ / "signer"}) fs::create_directories(d);
    signer_ = makeTestCodeSigner(dir_ / "signer");
    fs::remove_all(wine_.home / ".config");
  }
  void TearDown() override {
    if (wine_.home.empty()) return;
    for (const fs::path& msi : installers_) onWine("msiexec", {"/x", windowsPath(msi), "/qn"});
    onWine("reg", {"delete", "HKCU\\Environment", "/v", "PATH", "/f"});
    fs::remove_all(wine_.home / ".config");
  }

  // `program` (a path, or a program of the prefix such as msiexec) under Wine.
  ProcessResult onWine(const fs::path& program, const std::vector<std::string>& args, const std::string& input = "",
                       const fs::path& certFile = {}) const {
    ProcessSpec spec;
    spec.argv = wineArgv(wine_, program, args);
    spec.env = wineEnv(wine_, home_, certFile);
    spec.cwd = work_;
    spec.input = input;
    spec.timeout = std::chrono::seconds(120);
    return runProcess(spec);
  }
  ProcessResult script(const std::string& name, std::vector<std::string> args) const {
    ProcessSpec spec;
    spec.argv = {"/bin/bash", (kScripts / name).string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = isolatedEnv(home_);
    spec.cwd = work_;
    return runProcess(spec);
  }
  ProcessResult tool(const std::vector<std::string>& args) const {
    ProcessSpec spec;
    spec.argv = {"/usr/bin/env"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = isolatedEnv(home_);
    spec.cwd = work_;
    return runProcess(spec);
  }

  void sign(const fs::path& file) const {
    const auto r = script("sign.sh", {"--pkcs12", signer_.pkcs12File.string(), "--password-file",
                                      signer_.passwordFile.string(), file.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // Whether osslsigncode takes the file's signature as the test signer's.
  ::testing::AssertionResult signedByTheSigner(const fs::path& file) const {
    const auto r = tool({"osslsigncode", "verify", "-CAfile", signer_.caFile.string(), "-in", file.string()});
    if (r.status != 0) return ::testing::AssertionFailure() << file << " does not verify: " << r.out << r.err;
    if (r.out.find("Subject: /CN=" + signer_.subject + "\n") == std::string::npos) {
      return ::testing::AssertionFailure() << file << " is not signed by the test signer: " << r.out;
    }
    return ::testing::AssertionSuccess();
  }

  // A build of the loopback program, told apart by `mark` after its image
  // (which does not change what it does), signed; gives its bytes.
  std::string signedBuild(const std::string& mark, const fs::path& file) const {
    writeText(file, unsigned_ + "\n" + mark + "\n");
    sign(file);
    EXPECT_TRUE(signedByTheSigner(file));
    return readText(file);
  }
  // The signed installer of `program` at `version`; gives its product code.
  std::string signedInstaller(const fs::path& program, const std::string& version, const fs::path& msi) {
    const auto r = script("msi.sh", {arch_, program.string(), msi.string(), "--version", version});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    sign(msi);
    EXPECT_TRUE(signedByTheSigner(msi));
    installers_.push_back(msi);
    const auto properties = tool({"msiinfo", "export", msi.string(), "Property"});
    const std::size_t at = properties.out.find("\nProductCode\t");
    EXPECT_NE(at, std::string::npos) << properties.out;
    return properties.out.substr(at + 13, 38);
  }

  // A registry value as reg.exe prints it; none when the key or the value is missing.
  std::optional<std::string> registryValue(const std::string& key, const std::string& name) const {
    const auto r = onWine("reg", {"query", key, "/v", name});
    if (r.status != 0) return std::nullopt;
    const std::string marker = "    " + name + "    REG_";
    const std::size_t at = r.out.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t value = r.out.find("    ", at + marker.size()) + 4;
    std::size_t end = r.out.find_first_of("\r\n", value);
    return r.out.substr(value, end - value);
  }
  std::optional<std::string> userPath() const { return registryValue("HKCU\\Environment", "PATH"); }
  // The entries of the user's PATH that are not empty.
  std::vector<std::string> userPathEntries() const {
    std::vector<std::string> entries;
    const std::string path = userPath().value_or("");
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(';', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) entries.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    return entries;
  }
  // The version in the list of installed programs.
  std::optional<std::string> listedVersion(const std::string& productCode) const {
    for (const char* root : {"HKCU", "HKLM"}) {
      const auto version =
          registryValue(std::string(root) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productCode,
                        "DisplayVersion");
      if (version) return version;
    }
    return std::nullopt;
  }

  TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path work_ = dir_ / "work";
  Wine wine_;
  std::string unsigned_;
  std::string arch_;
  fs::path installDir_;
  std::string installDirOnWindows_;
  TestCodeSigner signer_;
  std::vector<fs::path> installers_;
};

TEST_F(WindowsInstaller, InstallsOnThePathUpdatesUpgradesAndIsRemoved) {
  const fs::path installed = installDir_ / "tesselctl.exe";
  const fs::path oldCopy = installDir_ / "tesselctl.exe_old";
  const std::string first = signedBuild("first release", dir_ / "first.exe");
  const std::string updated = signedBuild("update", dir_ / "update.exe");
  const std::string second = signedBuild("second release", dir_ / "second.exe");
  const std::string firstCode =
      signedInstaller(dir_ / "first.exe", std::string(tesselctl::config::kVersion), dir_ / "first.msi");
  const std::string secondCode = signedInstaller(dir_ / "second.exe", nextVersion(), dir_ / "second.msi");
  ASSERT_NE(firstCode, secondCode);

  // The user's token cache and settings, which stay.
  ASSERT_EQ(userPath(), std::nullopt);
  const std::map<std::string, std::string> userFiles = {{"cli-auth", "{\"token\": \"kept\"}\n"},
                                                        {"settings.yml", "lastUpdateCheck: kept\n"}};
  fs::create_directories(wine_.home / ".config" / "ombra");
  for (const auto& [name, text] : userFiles) writeText(wine_.home / ".config" / "ombra" / name, text);

  // Installed, on the PATH, listed with its version.
  auto r = onWine("msiexec", {"/i", windowsPath(dir_ / "first.msi"), "/qn"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(fs::exists(installed));
  EXPECT_TRUE(readText(installed) == first) << "the installed program is not the one in the installer";
  EXPECT_TRUE(signedByTheSigner(installed));
  EXPECT_EQ(userPath(), installDirOnWindows_);
  EXPECT_EQ(listedVersion(firstCode), std::string(tesselctl::config::kVersion));
  r = onWine("cmd", {"/c", "tesselctl", "version", "--updatecheck=false"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kVersionLine);

  // The installed program updates itself in its folder, from a new console.
  {
    const TestCa ca = makeTestCa(dir_.path());
    DownloadServer server(ca);
    const std::string buildPath = "/builds/tesselctl/windows-" + programArchWord();
    server.serve(buildPath, updated);
    server.serve(buildPath + ".checksum", sha256Hex(updated) + "  tesselctl.exe\n");
    r = onWine("cmd", {"/c", "tesselctl", "update", "--updatecheck=false"}, "y\n", ca.caFile);
    // Windows cannot delete the running program: the update's Windows end.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("failed to delete " + installDirOnWindows_ + "tesselctl.exe_old\n")) << r.out;
  }
  EXPECT_TRUE(readText(installed) == updated) << "the update is not in place";
  EXPECT_TRUE(signedByTheSigner(installed)) << "the update lost its signature";
  EXPECT_TRUE(readText(oldCopy) == first);

  // A newer installer replaces the updated installation in place.
  r = onWine("msiexec", {"/i", windowsPath(dir_ / "second.msi"), "/qn"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(readText(installed) == second) << "the upgrade did not replace the updated program";
  EXPECT_FALSE(fs::exists(oldCopy)) << "the copy the update left is still there";
  EXPECT_EQ(userPath(), installDirOnWindows_);
  EXPECT_EQ(listedVersion(firstCode), std::nullopt) << "the older version is still listed";
  EXPECT_EQ(listedVersion(secondCode), nextVersion());
  r = onWine("cmd", {"/c", "tesselctl", "version", "--updatecheck=false"});
  EXPECT_EQ(r.out, kVersionLine);
  // The older installer does not go back over it.
  r = onWine("msiexec", {"/i", windowsPath(dir_ / "first.msi"), "/qn"});
  EXPECT_NE(r.status, 0) << "the older version was installed over the newer one";
  EXPECT_TRUE(readText(installed) == second);
  EXPECT_EQ(listedVersion(firstCode), std::nullopt);

  // Removed after another update: the program, the copy it left, the folder
  // and the PATH entry go; the user's own things stay.
  writeText(oldCopy, second);
  r = onWine("msiexec", {"/x", windowsPath(dir_ / "second.msi"), "/qn"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(installDir_)) << ::testing::PrintToString(entryNames(installDir_));
  EXPECT_EQ(userPathEntries(), std::vector<std::string>{});
  EXPECT_EQ(listedVersion(secondCode), std::nullopt);
  r = onWine("cmd", {"/c", "tesselctl", "version"});
  EXPECT_EQ(r.out.find("tessel:"), std::string::npos) << "a program named tesselctl is still found: " << r.out;
  for (const auto& [name, text] : userFiles) {
    EXPECT_EQ(readText(wine_.home / ".config" / "ombra" / name), text) << name;
  }
  installers_.clear();
}

// The user's PATH as it was, with the installer's entry added and then
// taken out again.
TEST_F(WindowsInstaller, TheUsersOwnPathEntriesStay) {
  signedBuild("first release", dir_ / "first.exe");
  signedInstaller(dir_ / "first.exe", std::string(tesselctl::config::kVersion), dir_ / "first.msi");
  ASSERT_EQ(onWine("reg", {"add", "HKCU\\Environment", "/v", "PATH", "/t", "REG_SZ", "/d", kUserPath, "/f"}).status, 0);
  auto r = onWine("msiexec", {"/i", windowsPath(dir_ / "first.msi"), "/qn"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(userPathEntries(), (std::vector<std::string>{kUserPath, installDirOnWindows_}));
  r = onWine("msiexec", {"/x", windowsPath(dir_ / "first.msi"), "/qn"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(userPathEntries(), std::vector<std::string>{kUserPath});
  installers_.clear();
}

}  // namespace
