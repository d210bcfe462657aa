// The Windows program under Wine against the real Keycloak: the build whose
// identity provider is the tests' Keycloak (TESSELCTL_WINE_KEYCLOAK_EXE,
// e.g. build-win-x86_64/keycloak/tesselctl.exe), started by
// scripts/windows/test.sh, which names its run directory in
// TESSEL_KEYCLOAK_RUN_DIR. winebrowser hands the authorization URL to
// headless Chromium on the Linux side, where a person types into
// Keycloak's login form (keycloak-browser.py). Skipped unless the
// environment names both the program and Wine.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_text.hpp"
#include "project_fixture.hpp"
#include "provider_process.hpp"
#include "real_keycloak.hpp"
#include "temp_dir.hpp"
#include "wine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::testing;

class WindowsProgramAtKeycloak : public ProjectWithRegistry {
 protected:
  void SetUp() override {
    auto found = wineFromEnvironment();
    if (!found) {
      GTEST_SKIP() << found.error();
    }
    const char* exe = std::getenv("TESSELCTL_WINE_KEYCLOAK_EXE");
    if (exe == nullptr || *exe == '\0') {
      GTEST_SKIP() << "TESSELCTL_WINE_KEYCLOAK_EXE names no Windows program built for the real Keycloak";
    }
    wine_ = std::move(*found);
    exe_ = exe;
    keycloak_.emplace();
    fs::remove_all(wine_.home / ".config");
  }
  void TearDown() override {
    if (wine_.home.empty()) return;
    RealKeycloak::waitForBrowser(dir_ / "browser.log");
    fs::remove_all(wine_.home / ".config");
    // The prefix's browser as scripts/windows/test.sh set it, for the cases after this one.
    setWineBrowser(browserBinary());
  }

  // winebrowser starts the program this registry value names for a URL.
  void setWineBrowser(const fs::path& program) const {
    auto set = wineReg(wine_, {"add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/t", "REG_SZ", "/d",
                               program.string(), "/f"});
    ASSERT_TRUE(set) << set.error();
  }

  ProcessResult push(const std::string& user) const {
    ProcessSpec spec = inProject(wineArgv(wine_, exe_, atRegistry({"push", "play.x"})));
    spec.env = wineEnv(wine_, home_, keycloak_->caFile());
    spec.env.merge(RealKeycloak::browser(user, user + "-password", dir_ / "browser.log"));
    spec.timeout = std::chrono::seconds(180);
    return runProcess(spec);
  }

  Wine wine_;
  fs::path exe_;
  std::optional<RealKeycloak> keycloak_;
};

TEST_F(WindowsProgramAtKeycloak, LogsInWithPushThenServesTheNextPushFromTheCache) {
  setWineBrowser(TESSEL_KEYCLOAK_BROWSER);
  RegistryOptions guarded;
  guarded.requireAuth = true;
  startRegistry(guarded);
  put("tessel/play/x/x.proto", "syntax = \"proto3\";\n\npackage play.x;\n");

  const auto first = push("olga");
  ASSERT_EQ(first.status, 0) << first.out << first.err << readText(dir_ / "browser.log");
  EXPECT_NE(first.out.find(keycloak_->url() + "/auth/realms/test/protocol/openid-connect/auth?"), std::string::npos)
      << first.out;
  ASSERT_EQ(registry_->calls().size(), 1u);
  const std::string bearer = registry_->calls()[0].metadata.at("authorization").at(0);
  EXPECT_TRUE(bearer.starts_with("bearer ey")) << bearer;
  EXPECT_EQ(registry_->calls()[0].metadata.at("selectedrole"), std::vector<std::string>{"dev-2210"});
  EXPECT_EQ(entryNames(wine_.home / ".config/ombra/cli-auth").size(), 1u);

  // The second push: from the cache; a browser started now leaves a mark.
  writeText(dir_ / "no-browser", "#!/bin/sh\ntouch '" + (dir_ / "browser-started").string() + "'\n");
  fs::permissions(dir_ / "no-browser", fs::perms::owner_all);
  setWineBrowser(dir_ / "no-browser");
  const auto second = push("olga");
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "browser-started")) << "the second push started a browser";
  ASSERT_EQ(registry_->calls().size(), 2u);
  EXPECT_EQ(registry_->calls()[1].metadata.at("authorization").at(0), bearer);
}

// The device login of the Windows program: wanda types the code it prints on
// Keycloak's device page (the prefix's browser would leave a mark: none is
// started), then whoami reads the set from the Windows home's cache.
TEST_F(WindowsProgramAtKeycloak, DeviceLoginThenWhoami) {
  writeText(dir_ / "no-browser", "#!/bin/sh\ntouch '" + (dir_ / "browser-started").string() + "'\n");
  fs::permissions(dir_ / "no-browser", fs::perms::owner_all);
  setWineBrowser(dir_ / "no-browser");
  ProcessSpec login = inProject(wineArgv(wine_, exe_, {"--updatecheck=false", "login", "--use-device-code"}));
  login.env = wineEnv(wine_, home_, keycloak_->caFile());
  login.timeout = std::chrono::seconds(180);
  RealKeycloak::answerDeviceLoginWhenShown(login, dir_.path(), "wanda");
  const auto r = runProcess(login);
  ASSERT_EQ(r.status, 0) << r.out << r.err << readText(dir_ / "browser.log");
  EXPECT_TRUE(r.out.starts_with("To log in, open " + keycloak_->url() +
                                "/auth/realms/test/device in a web browser on any device and enter the code "))
      << r.out;
  const std::string summary = "logged in as wanda\nroles for the registry: ops (dev-2210)\nthe login holds until ";
  EXPECT_NE(r.out.find("Waiting for the login to be approved...\n" + summary), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "browser-started"));
  EXPECT_EQ(entryNames(wine_.home / ".config/ombra/cli-auth").size(), 1u);

  ProcessSpec whoami = inProject(wineArgv(wine_, exe_, {"--updatecheck=false", "whoami"}));
  whoami.env = wineEnv(wine_, home_, keycloak_->caFile());
  const auto who = runProcess(whoami);
  EXPECT_EQ(who.status, 0) << who.out << who.err;
  EXPECT_TRUE(who.out.starts_with(summary)) << who.out;
  EXPECT_NE(r.out.find(who.out), std::string::npos) << r.out << who.out;
}

}  // namespace
