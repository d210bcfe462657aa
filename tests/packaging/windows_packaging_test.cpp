// The Windows release files as release.sh makes them on Linux: the per-user
// installer of each processor (scripts/windows/msi.sh), read back with
// msitools; the Authenticode signature (scripts/windows/sign.sh) with a
// code-signing certificate of a CA made at run time, checked by
// `osslsigncode verify`; the winget manifest set that names the installers
// (scripts/windows/winget_manifest.sh), read with yaml-cpp; and release.sh's
// checks of the code-signing settings, which come before anything is built.
// The program inside the installers is a small stand-in: what the installer
// does with a real one on Windows, tests/windows shows under Wine.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>

#include "process.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using tesselctl::testing::makeTestCodeSigner;
using tesselctl::testing::ProcessResult;
using tesselctl::testing::ProcessSpec;
using tesselctl::testing::readText;
using tesselctl::testing::TempDir;
using tesselctl::testing::TestCodeSigner;
using tesselctl::testing::writeText;

const fs::path kSource = TESSELCTL_SOURCE_DIR;
const fs::path kScripts = kSource / "scripts" / "windows";
const std::string kProgram = "MZ a stand-in for tesselctl.exe\r\n";
const std::string kDownloadBase = "https://download.example";

using Rows = std::vector<std::vector<std::string>>;

class Packaging : public ::testing::Test {
 protected:
  Packaging() {
    fs::create_directories(home_);
    fs::create_directories(work_);
    writeText(program_, kProgram);
  }

  // A script or tool in the test's own directory and HOME.
  ProcessResult run(const std::vector<std::string>& argv) const {
    ProcessSpec spec;
    spec.argv = {"/usr/bin/env"};  // finds msitools and osslsigncode on PATH
    spec.argv.insert(spec.argv.end(), argv.begin(), argv.end());
    spec.cwd = work_;
    spec.env = tesselctl::testing::isolatedEnv(home_);
    return tesselctl::testing::runProcess(spec);
  }
  ProcessResult script(const std::string& name, std::vector<std::string> args) const {
    args.insert(args.begin(), {"/bin/bash", (kScripts / name).string()});
    return run(args);
  }

  // The installer of the stand-in program for `arch`.
  fs::path makeInstaller(const std::string& arch, const std::string& version, const fs::path& out) const {
    const auto r = script("msi.sh", {arch, program_.string(), out.string(), "--version", version});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return out;
  }

  // The rows of one table of an installer, as msiinfo exports it (below its
  // three lines of column names, types and table name).
  Rows table(const fs::path& msi, const std::string& name) const {
    const auto r = run({"msiinfo", "export", msi.string(), name});
    EXPECT_EQ(r.status, 0) << r.err;
    Rows rows;
    std::size_t start = 0, line = 0;
    while (start < r.out.size()) {
      std::size_t end = r.out.find('\n', start);
      if (end == std::string::npos) end = r.out.size();
      std::string text = r.out.substr(start, end - start);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      start = end + 1;
      if (line++ < 3) continue;
      std::vector<std::string> row;
      std::size_t from = 0;
      for (std::size_t tab; (tab = text.find('\t', from)) != std::string::npos; from = tab + 1) {
        row.push_back(text.substr(from, tab - from));
      }
      row.push_back(text.substr(from));
      rows.push_back(row);
    }
    return rows;
  }
  std::map<std::string, std::string> properties(const fs::path& msi) const {
    std::map<std::string, std::string> values;
    for (const auto& row : table(msi, "Property")) values[row.at(0)] = row.at(1);
    return values;
  }

  TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path work_ = dir_ / "work";
  fs::path program_ = dir_ / "tesselctl.exe";
};

std::string sha256Upper(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

bool hasRow(const Rows& rows, const std::vector<std::string>& wanted) {
  return std::find(rows.begin(), rows.end(), wanted) != rows.end();
}

// Everything Windows Installer needs to install for the user alone, into the
// user's own folder, with the PATH entry, the upgrade and the removal of the
// copy an update leaves; the program inside is the one given, byte for byte.
TEST_F(Packaging, TheInstallerHoldsTheProgramForTheUsersOwnFolder) {
  struct Case {
    std::string arch, summaryTemplate;
  };
  std::map<std::string, std::string> productCodes;
  for (const Case& c : {Case{"x86_64", "x64;1033"}, Case{"i686", "Intel;1033"}}) {
    SCOPED_TRACE(c.arch);
    const fs::path msi = makeInstaller(c.arch, "2.3.4", dir_ / (c.arch + ".msi"));

    const auto extracted = run({"msiextract", "-C", (dir_ / ("x-" + c.arch)).string(), msi.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.out, "Programs/tesselctl/tesselctl.exe\n");
    EXPECT_TRUE(readText(dir_ / ("x-" + c.arch) / "Programs/tesselctl/tesselctl.exe") == kProgram);

    // Word count 2: compressed; 8: needs no elevation (a per-user package).
    const auto summary = run({"msiinfo", "suminfo", msi.string()});
    EXPECT_NE(summary.out.find("Template: " + c.summaryTemplate + "\n"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("Source: 10 (a)\n"), std::string::npos) << summary.out;

    const auto values = properties(msi);
    EXPECT_EQ(values.count("ALLUSERS"), 0u) << "an installation for every user needs administrator rights";
    EXPECT_EQ(values.at("ProductVersion"), "2.3.4");
    EXPECT_EQ(values.at("ProductName"), "tesselctl");
    EXPECT_EQ(values.at("UpgradeCode"), "{8F0C3E52-6B1D-4C47-9A3E-2D5B7F41C6A9}");
    productCodes[c.arch] = values.at("ProductCode");

    const Rows directories = table(msi, "Directory");
    EXPECT_TRUE(hasRow(directories, {"INSTALLDIR", "UserProgramsFolder", "tesselctl"}));
    EXPECT_TRUE(hasRow(directories, {"UserProgramsFolder", "LocalAppDataFolder", "Programs"}));
    // Appended to the user's PATH ("=": on install, "-": taken out on removal).
    EXPECT_EQ(table(msi, "Environment"), (Rows{{"UserPath", "=-PATH", "[~];[INSTALLDIR]", "Program"}}));
    EXPECT_TRUE(hasRow(table(msi, "RemoveFile"), {"RemoveOldCopy", "Program", "tesselctl.exe_old", "INSTALLDIR", "3"}));

    std::map<std::string, int> sequence;
    for (const auto& row : table(msi, "InstallExecuteSequence")) sequence[row.at(0)] = std::stoi(row.at(2));
    for (const char* action : {"RemoveExistingProducts", "RemoveEnvironmentStrings", "WriteEnvironmentStrings"}) {
      ASSERT_EQ(sequence.count(action), 1u) << action;
    }
    EXPECT_LT(sequence["RemoveExistingProducts"], sequence["InstallFiles"]);
    EXPECT_LT(sequence["InstallInitialize"], sequence["RemoveEnvironmentStrings"]);
    EXPECT_LT(sequence["InstallFiles"], sequence["WriteEnvironmentStrings"]);
    EXPECT_LT(sequence["WriteEnvironmentStrings"], sequence["InstallFinalize"]);
  }
  // One product code per version and processor: the same when made again,
  // another for the next version, as a major upgrade needs.
  EXPECT_NE(productCodes["x86_64"], productCodes["i686"]);
  EXPECT_EQ(properties(makeInstaller("x86_64", "2.3.4", dir_ / "again.msi")).at("ProductCode"), productCodes["x86_64"]);
  EXPECT_NE(properties(makeInstaller("x86_64", "2.3.5", dir_ / "next.msi")).at("ProductCode"), productCodes["x86_64"]);
}

TEST_F(Packaging, InstallerVersionsBeyondWindowsInstallersRangeAreRefused) {
  for (const std::string version : {"0.1", "1.2.3.4", "1.2.3-rc1", "256.0.0", "0.256.0", "0.0.65536", "v1.2.3"}) {
    const auto r = script("msi.sh", {"x86_64", program_.string(), (dir_ / "out.msi").string(), "--version", version});
    EXPECT_EQ(r.status, 1) << version;
    EXPECT_NE(r.err.find("\"" + version + "\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.msi")) << version;
  }
  const auto highest =
      script("msi.sh", {"x86_64", program_.string(), (dir_ / "out.msi").string(), "--version", "255.255.65535"});
  EXPECT_EQ(highest.status, 0) << highest.err;
}

// Each field of the three files against the installers they describe.
TEST_F(Packaging, TheWingetManifestsNameTheInstallersMade) {
  const fs::path release = dir_ / "release";
  const fs::path x64 = makeInstaller("x86_64", "3.1.4", release / "windows/amd64/tesselctl.msi");
  const fs::path x86 = makeInstaller("i686", "3.1.4", release / "windows/386/tesselctl.msi");
  const auto r = script("winget_manifest.sh", {"--release-date", "2027-01-02", release.string(), kDownloadBase});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path dir = release / "winget/manifests/o/Ombra/tesselctl/3.1.4";
  EXPECT_EQ(r.out, "winget manifest set " + dir.string() + " (submit this folder)\n");
  EXPECT_EQ(tesselctl::testing::entryNames(dir),
            (std::vector<std::string>{"Ombra.tesselctl.installer.yaml", "Ombra.tesselctl.locale.en-US.yaml",
                                      "Ombra.tesselctl.yaml"}));

  const auto read = [&](const std::string& name) { return YAML::LoadFile((dir / name).string()); };
  const YAML::Node version = read("Ombra.tesselctl.yaml");
  const YAML::Node installer = read("Ombra.tesselctl.installer.yaml");
  const YAML::Node locale = read("Ombra.tesselctl.locale.en-US.yaml");
  for (const auto& [node, type] :
       {std::pair{version, "version"}, std::pair{installer, "installer"}, std::pair{locale, "defaultLocale"}}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(node["PackageIdentifier"].as<std::string>(), "Ombra.tesselctl");
    EXPECT_EQ(node["PackageVersion"].as<std::string>(), "3.1.4");
    EXPECT_EQ(node["ManifestType"].as<std::string>(), type);
    EXPECT_EQ(node["ManifestVersion"].as<std::string>(), "1.6.0");
  }
  EXPECT_EQ(version["DefaultLocale"].as<std::string>(), "en-US");
  EXPECT_EQ(locale["PackageLocale"].as<std::string>(), "en-US");
  EXPECT_EQ(locale["PackageName"].as<std::string>(), "tesselctl");
  EXPECT_EQ(locale["Publisher"].as<std::string>(), properties(x64).at("Manufacturer"));
  for (const char* field : {"License", "ShortDescription"}) EXPECT_FALSE(locale[field].as<std::string>().empty());

  EXPECT_EQ(installer["InstallerType"].as<std::string>(), "msi");
  EXPECT_EQ(installer["Scope"].as<std::string>(), "user");
  EXPECT_EQ(installer["ReleaseDate"].as<std::string>(), "2027-01-02");
  EXPECT_EQ(installer["Commands"].as<std::vector<std::string>>(), std::vector<std::string>{"tesselctl"});
  const YAML::Node installers = installer["Installers"];
  ASSERT_EQ(installers.size(), 2u);
  const std::pair<std::string, fs::path> expected[] = {{"x64", x64}, {"x86", x86}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& [arch, msi] = expected[i];
    SCOPED_TRACE(arch);
    EXPECT_EQ(installers[i]["Architecture"].as<std::string>(), arch);
    EXPECT_EQ(installers[i]["InstallerUrl"].as<std::string>(),
              kDownloadBase + "/" + fs::relative(msi, release).generic_string());
    EXPECT_EQ(installers[i]["InstallerSha256"].as<std::string>(), sha256Upper(readText(msi)));
    EXPECT_EQ(installers[i]["ProductCode"].as<std::string>(), properties(msi).at("ProductCode"));
  }
}

TEST_F(Packaging, TheWingetManifestsAreRefusedForWhatWingetCannotTake) {
  const fs::path release = dir_ / "release";
  makeInstaller("x86_64", "3.1.4", release / "windows/amd64/tesselctl.msi");
  const fs::path x86 = release / "windows/386/tesselctl.msi";
  struct Case {
    std::string what, base, olderX86, refusal;
  };
  const Case cases[] = {
      {"no x86 installer", kDownloadBase, "", "no installer " + x86.string()},
      {"installers of two versions", kDownloadBase, "3.1.3", "the installers are of different versions"},
      {"plain http", "http://download.example", "3.1.4", "is no https URL"},
      {"a trailing slash", kDownloadBase + "/", "3.1.4", "without a trailing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(x86);
    if (!c.olderX86.empty()) makeInstaller("i686", c.olderX86, x86);
    const auto r = script("winget_manifest.sh", {release.string(), c.base});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(release / "winget"));
  }
}

class CodeSigning : public Packaging {
 protected:
  CodeSigning() {
    fs::create_directories(dir_ / "signer");
    fs::create_directories(dir_ / "stranger");
    signer_ = makeTestCodeSigner(dir_ / "signer");
    stranger_ = makeTestCodeSigner(dir_ / "stranger");
    makeInstaller("x86_64", "1.0.0", msi_);
    unsigned_ = readText(msi_);
  }

  ProcessResult verify(const fs::path& file, const fs::path& caFile) const {
    return run({"osslsigncode", "verify", "-CAfile", caFile.string(), "-in", file.string()});
  }

  TestCodeSigner signer_, stranger_;
  fs::path msi_ = dir_ / "tesselctl.msi";
  std::string unsigned_;
};

// A PEM pair, a PKCS#12 file with its passphrase in a file, and the same
// named by a settings file with paths relative to it: each signs, the
// signature verifies up to the test CA, names the test signer, and does not
// verify up to another CA; the passphrase is never printed.
TEST_F(CodeSigning, EachFormOfTheCredentialsSigns) {
  writeText(dir_ / "signer" / "signing.settings",
            "# the release's code-signing certificate\npkcs12 signer.p12\npassword-file signer.pass\n");
  const std::vector<std::string> forms[] = {
      {"--cert", signer_.certFile.string(), "--key", signer_.keyFile.string()},
      {"--pkcs12", signer_.pkcs12File.string(), "--password-file", signer_.passwordFile.string()},
      {"--settings", (dir_ / "signer" / "signing.settings").string()},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.at(0));
    writeText(msi_, unsigned_);
    std::vector<std::string> args = form;
    args.push_back(msi_.string());
    const auto r = script("sign.sh", args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "signed " + msi_.string() + " (Authenticode, SHA-256)\n");
    EXPECT_EQ(r.err.find(signer_.password), std::string::npos);
    EXPECT_FALSE(fs::exists(msi_.string() + ".signing")) << "the temporary copy was left";

    const auto good = verify(msi_, signer_.caFile);
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_NE(good.out.find("Subject: /CN=" + signer_.subject + "\n"), std::string::npos) << good.out;
    // osslsigncode 2.5 and 2.9 pad the label differently.
    EXPECT_TRUE(std::regex_search(good.out, std::regex("\nMessage digest algorithm +: SHA256\n"))) << good.out;
    EXPECT_NE(verify(msi_, stranger_.caFile).status, 0) << "verified up to another CA";
  }
  writeText(dir_ / "unsigned.msi", unsigned_);
  EXPECT_NE(verify(dir_ / "unsigned.msi", signer_.caFile).status, 0) << "an unsigned file verified";
}

// Refused before osslsigncode runs, or by it: the file stays as it was, and
// no passphrase or key shows in what was printed.
TEST_F(CodeSigning, RefusedCredentialsLeaveTheFileAsItWas) {
  writeText(dir_ / "signer" / "typo.settings", "pkcs12 signer.p12\npasword-file signer.pass\n");
  const std::string inRepository = (kSource / "signer.p12").string();
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string refusal;
  };
  const Case cases[] = {
      {"no passphrase for the PKCS#12 file", {"--pkcs12", signer_.pkcs12File.string()}, "could not sign"},
      {"another file as passphrase",
       {"--pkcs12", signer_.pkcs12File.string(), "--password-file", stranger_.passwordFile.string()},
       "could not sign"},
      {"a key of another certificate",
       {"--cert", signer_.certFile.string(), "--key", stranger_.keyFile.string()},
       "could not sign"},
      {"a key file inside the repository", {"--pkcs12", inRepository}, inRepository + " lies inside the repository"},
      {"a certificate without its key", {"--cert", signer_.certFile.string()}, "no code-signing certificate"},
      {"both forms at once",
       {"--pkcs12", signer_.pkcs12File.string(), "--cert", signer_.certFile.string(), "--key",
        signer_.keyFile.string()},
       "not both"},
      {"a misspelt setting",
       {"--settings", (dir_ / "signer" / "typo.settings").string()},
       "unknown setting \"pasword-file\""},
      {"a timestamp server that is no URL",
       {"--cert", signer_.certFile.string(), "--key", signer_.keyFile.string(), "--timestamp", "timestamp.example"},
       "no http(s) URL"},
  };
  const std::string key = readText(signer_.keyFile);
  const std::string keyBody = key.substr(key.find('\n') + 1, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back(msi_.string());
    const auto r = script("sign.sh", args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    for (const std::string& secret : {signer_.password, stranger_.password, keyBody}) {
      EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << "printed a secret";
    }
    EXPECT_TRUE(readText(msi_) == unsigned_) << "the file was changed";
    EXPECT_FALSE(fs::exists(msi_.string() + ".signing"));
  }
}

// release.sh looks at the code-signing settings before it configures or
// builds anything, with or without the Windows dependency builds.
TEST_F(CodeSigning, ReleaseChecksTheSettingsBeforeItBuilds) {
  const fs::path build = dir_ / "new-build";
  const std::string inRepository = (kSource / "signer.key").string();
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  };
  const Case cases[] = {
      {{"--code-signing-pkcs12", signer_.pkcs12File.string()},
       "release.sh: the code-signing options sign the Windows files: give --windows\n"},
      {{"--windows", "--code-signing-cert", signer_.certFile.string(), "--code-signing-key", inRepository},
       "sign.sh: " + inRepository + " lies inside the repository; keep code-signing keys and passphrases outside it\n"},
      {{"--windows", "--code-signing", (dir_ / "missing.settings").string()},
       "sign.sh: " + (dir_ / "missing.settings").string() + " is not a readable file\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/bin/bash", (kSource / "scripts/release.sh").string(), "--build-dir",
                                     build.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run(argv);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, c.refusal);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(build));
  }
}

}  // namespace
