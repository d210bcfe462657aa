// push and check end to end against the real Keycloak: the program built
// with it as identity provider (build/keycloak/tesselctl), the test
// registry, and a person at headless Chromium typing into Keycloak's own
// login form (keycloak-browser.py). The users of realm-test.json: olga holds
// one role of kiv_prod_tessel_backend, mira three, nell none.
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "file_text.hpp"
#include "project_fixture.hpp"
#include "real_keycloak.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::testing;

const std::string kGoToBrowser = "Go to your browser for authentication.\n";

class KeycloakProgram : public ProjectWithRegistry {
 protected:
  KeycloakProgram() { put("tessel/play/x/x.proto", "syntax = \"proto3\";\n\npackage play.x;\n"); }
  void TearDown() override { RealKeycloak::waitForBrowser(dir_ / "browser.log"); }

  // The program with `args`, `user` typing `password` into the browser; a
  // run with an empty `user` has a BROWSER that only leaves a mark.
  ProcessResult run(const std::vector<std::string>& args, const std::string& user, const std::string& password = "",
                    const std::string& input = "", const std::string& wrongPassword = "") const {
    ProcessSpec spec = inProject(registryCommand(TESSELCTL_KEYCLOAK_BINARY, args), input);
    spec.env = isolatedEnv(home_, keycloak_.caFile());
    if (user.empty()) {
      writeText(dir_ / "no-browser", "#!/bin/sh\ntouch '" + (dir_ / "browser-started").string() + "'\n");
      fs::permissions(dir_ / "no-browser", fs::perms::owner_all);
      spec.env["BROWSER"] = (dir_ / "no-browser").string();
    } else {
      spec.env.merge(RealKeycloak::browser(user, password, dir_ / "browser.log", wrongPassword));
    }
    spec.timeout = std::chrono::seconds(120);
    return runProcess(spec);
  }

  // The program with `args` where no browser can start (no BROWSER, no
  // display): its output is read while it runs, and once it shows the user
  // code, `user` types it on Keycloak's device page and says yes.
  ProcessResult runDevice(const std::vector<std::string>& args, const std::string& user) const {
    ProcessSpec spec = inProject(registryCommand(TESSELCTL_KEYCLOAK_BINARY, args));
    spec.env = isolatedEnv(home_, keycloak_.caFile());
    RealKeycloak::answerDeviceLoginWhenShown(spec, dir_.path(), user);
    spec.timeout = std::chrono::seconds(120);
    return runProcess(spec);
  }

  // A refresh at Keycloak's token endpoint with `refreshToken`, as another
  // copy of the token would try it: the answer's status.
  int refreshStatus(const std::string& refreshToken) const {
    httplib::SSLClient client("localhost", TESSELCTL_TEST_REAL_KEYCLOAK_PORT);
    client.set_ca_cert_path(keycloak_.caFile().string());
    auto answer = client.Post(
        "/auth/realms/test/protocol/openid-connect/token",
        httplib::Params{
            {"grant_type", "refresh_token"}, {"client_id", "ombra-tessel-cli"}, {"refresh_token", refreshToken}});
    return answer ? answer->status : -1;
  }

  // What the browser did, for a failure's message.
  std::string browserLog() const { return "\nbrowser: " + readText(dir_ / "browser.log"); }

  // What the program printed after its login dialog.
  static std::string afterDialog(const std::string& out) {
    const auto at = out.find(kGoToBrowser);
    return at == std::string::npos ? "(no dialog) " + out : out.substr(at + kGoToBrowser.size());
  }

  RealKeycloak keycloak_;
};

// The program's road: the implicit flow; the role from the real ID token;
// the token cache written for the owner alone; the next push served from it.
TEST_F(KeycloakProgram, OneRoleIsTakenSilentlyAndTheNextPushNeedsNoBrowser) {
  startRegistry();
  const auto first = run({"push", "play.x"}, "olga", "olga-password");
  ASSERT_EQ(first.status, 0) << first.out << first.err << browserLog();
  EXPECT_NE(first.out.find(keycloak_.url() + "/auth/realms/test/protocol/openid-connect/auth?"), std::string::npos)
      << first.out;
  EXPECT_TRUE(first.out.find("response_type=token+id_token") != std::string::npos) << first.out;
  EXPECT_EQ(afterDialog(first.out), "");

  std::string bearer;
  ASSERT_NO_FATAL_FAILURE(expectOnePushAs("dev-2210", &bearer));
  ASSERT_NO_FATAL_FAILURE(expectOneCacheEntryForTheOwnerAlone());

  const auto second = run({"push", "play.x"}, "");
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "browser-started")) << "the second push started a browser";
  ASSERT_EQ(registry_->calls().size(), 2u);
  EXPECT_EQ(registry_->calls().at(1).metadata.at("authorization").at(0), bearer);
}

// Keycloak lists a user's roles in an order of its own: the test reads the
// offer, answers 2, and follows that line to the role sent.
TEST_F(KeycloakProgram, SeveralRolesAreOfferedWithTheirDisplayNames) {
  startRegistry();
  const auto r = run({"check", "play.x"}, "mira", "mira-password", "2\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err << browserLog();
  const std::map<std::string, std::string> roleOf{
      {"admin", "admin"}, {"tarn", "dev-2371"}, {"ombra-devs", "dev-3107-dev"}};
  std::istringstream shown(afterDialog(r.out));
  std::string line;
  std::getline(shown, line);
  EXPECT_EQ(line, "choose a group for this action:") << r.out;
  std::set<std::string> offered;
  std::string second;
  for (int i = 1; i <= 3 && std::getline(shown, line); ++i) {
    const std::string head = std::to_string(i) + ": ";
    ASSERT_TRUE(line.starts_with(head)) << r.out;
    offered.insert(line.substr(head.size()));
    if (i == 2) second = line.substr(head.size());
  }
  EXPECT_EQ(offered, (std::set<std::string>{"admin", "tarn", "ombra-devs"})) << r.out;
  ASSERT_TRUE(roleOf.contains(second)) << r.out;
  std::getline(shown, line);
  EXPECT_EQ(line, "performing request as " + second + " (" + roleOf.at(second) + ")") << r.out;
  ASSERT_EQ(registry_->calls().size(), 1u);
  EXPECT_EQ(registry_->calls()[0].metadata.at("selectedrole"), std::vector<std::string>{roleOf.at(second)});
}

TEST_F(KeycloakProgram, AUserWithoutARoleIsTurnedAway) {
  startRegistry();
  const auto r = run({"push", "play.x"}, "nell", "nell-password");
  EXPECT_EQ(r.status, 1) << r.out << r.err << browserLog();
  EXPECT_EQ(afterDialog(r.out), "you have no access role for tessel\n");
  EXPECT_TRUE(registry_->calls().empty());
}

TEST_F(KeycloakProgram, AWrongPasswordTypedFirstThenTheRightOne) {
  startRegistry();
  const auto r = run({"push", "play.x"}, "olga", "olga-password", "", "not-olgas-password");
  EXPECT_EQ(r.status, 0) << r.out << r.err << browserLog();
  EXPECT_NE(readText(dir_ / "browser.log").find("Keycloak refused the wrong password"), std::string::npos)
      << browserLog();
  EXPECT_EQ(registry_->calls().size(), 1u);
}

// An administrator adds an EdDSA key to the realm, which already serves an
// RSA-OAEP encryption key beside its signing key: logins go on.
TEST_F(KeycloakProgram, KeysOfOtherTypesAndUsesInTheRealmLeaveTheLoginAlone) {
  const nlohmann::json realm = keycloak_.admin("GET", "");
  ASSERT_TRUE(realm.is_object());
  keycloak_.admin("POST", "/components",
                  {{"name", "eddsa-added-by-a-test"},
                   {"providerId", "eddsa-generated"},
                   {"providerType", "org.keycloak.keys.KeyProvider"},
                   {"parentId", realm.at("id")},
                   {"config", {{"priority", {"10"}}, {"eddsaEllipticCurveKey", {"Ed25519"}}}}});
  bool okp = false, enc = false;
  const nlohmann::json served = keycloak_.keySet();
  for (const auto& key : served.at("keys")) {
    okp = okp || key.value("kty", "") == "OKP";
    enc = enc || key.value("use", "") == "enc";
  }
  ASSERT_TRUE(okp && enc) << served.dump();

  startRegistry();
  const auto r = run({"push", "play.x"}, "olga", "olga-password");
  EXPECT_EQ(r.status, 0) << r.out << r.err << browserLog();
  EXPECT_EQ(afterDialog(r.out), "");
  EXPECT_EQ(registry_->calls().size(), 1u);
}

// The device login where no browser can start: dan types the printed code
// on Keycloak's device page; whoami before and after; push from the cache;
// logout revokes the refresh token at Keycloak, which refuses it from then
// on, and push needs a new login.
TEST_F(KeycloakProgram, DeviceLoginWhoamiPushAndLogout) {
  startRegistry();
  const auto before = run({"whoami"}, "");
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.out, "not logged in\n");

  const auto login = runDevice({"login", "--use-device-code"}, "dan");
  ASSERT_EQ(login.status, 0) << login.out << login.err << browserLog();
  const std::string page = keycloak_.url() + "/auth/realms/test/device";
  EXPECT_TRUE(login.out.starts_with("To log in, open " + page + " in a web browser on any device and enter the code "))
      << login.out;
  const std::string summary = "logged in as dan\nroles for the registry: ops (dev-2210)\nthe login holds until ";
  EXPECT_NE(login.out.find("Waiting for the login to be approved...\n" + summary), std::string::npos) << login.out;

  const auto who = run({"whoami"}, "");
  EXPECT_EQ(who.status, 0) << who.out;
  EXPECT_TRUE(who.out.starts_with(summary)) << who.out;
  EXPECT_NE(login.out.find(who.out), std::string::npos) << login.out << who.out;

  const auto push = run({"push", "play.x"}, "");
  EXPECT_EQ(push.status, 0) << push.out << push.err;
  EXPECT_EQ(push.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "browser-started"));
  ASSERT_EQ(registry_->calls().size(), 1u);
  EXPECT_TRUE(registry_->calls()[0].metadata.at("authorization").at(0).starts_with("bearer ey"));

  const fs::path cacheDir = home_ / ".config/ombra/cli-auth";
  ASSERT_EQ(entryNames(cacheDir).size(), 1u);
  const nlohmann::json cached = nlohmann::json::parse(readText(fs::directory_iterator(cacheDir)->path()));
  const std::string refreshToken = cached.at("refresh_token");
  EXPECT_EQ(login.out.find(refreshToken), std::string::npos);

  const auto logout = run({"logout"}, "");
  EXPECT_EQ(logout.status, 0) << logout.out;
  EXPECT_EQ(logout.out, "logged out\n");
  EXPECT_TRUE(entryNames(cacheDir).empty());
  EXPECT_EQ(refreshStatus(refreshToken), 400);
  EXPECT_EQ(run({"whoami"}, "").out, "not logged in\n");

  // A new login is needed: the browser (here one that only leaves a mark) is started.
  ProcessSpec again = inProject(registryCommand(TESSELCTL_KEYCLOAK_BINARY, {"push", "play.x"}));
  again.env = isolatedEnv(home_, keycloak_.caFile());
  const auto needsLogin = runProcess(again);
  EXPECT_EQ(needsLogin.status, 1);
  EXPECT_NE(needsLogin.out.find("log in without one here with --use-device-code"), std::string::npos) << needsLogin.out;
  EXPECT_EQ(registry_->calls().size(), 1u);
}

}  // namespace
