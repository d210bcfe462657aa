// The real Keycloak of a ctest run, as the fixture keycloak_start left it in
// its run directory (scripts/keycloak.sh start; the environment variable
// TESSEL_KEYCLOAK_RUN_DIR names another): its URL, the tests' CA that issued
// its certificate, and its admin API, through which a test
// changes the realm "test" (realm-test.json) the way an administrator would.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace tesselctl::testing {

class RealKeycloak {
 public:
  // Reads the run directory; a test fails when no Keycloak was started there.
  RealKeycloak();

  const std::string& url() const { return url_; }  // "https://localhost:<port>"
  const std::filesystem::path& caFile() const { return caFile_; }

  // The admin API's JSON answer to `method` `path` (below /auth/admin/realms/test),
  // with `body` as JSON unless it is null. Fails the test on a status of 300 or more.
  nlohmann::json admin(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) const;

  // The realm's key set, as the program fetches it.
  nlohmann::json keySet() const;
  // The id of the user named `name`.
  std::string userId(const std::string& name) const;

  // The environment entries of keycloak-browser.py as BROWSER: `user` types
  // `password`, after `wrongPassword` when that is not empty; what the browser
  // does goes to `log`.
  static std::map<std::string, std::string> browser(const std::string& user, const std::string& password,
                                                    const std::filesystem::path& log,
                                                    const std::string& wrongPassword = "");
  // Waits (at most 60 seconds) until the browser that writes `log` has
  // ended, so that none outlives its test; nothing when none was started.
  static void waitForBrowser(const std::filesystem::path& log);

  // A person at keycloak-browser.py on the device page `url`: types
  // `userCode`, logs in as `user` with `password` and answers Keycloak's
  // question with `answer` ("yes" or "no"). Gives the script's status (0:
  // Keycloak's page said what the answer asked for); what it did goes to `log`.
  // Makes `spec` a device login that `user` answers: the program's standard
  // output also goes, as it comes, to <dir>/device-output (through tee; the
  // status stays the program's), and once it shows the user code, `user`
  // types it on the page it names and says yes (answerDeviceLogin, its log
  // <dir>/browser.log).
  static void answerDeviceLoginWhenShown(ProcessSpec& spec, const std::filesystem::path& dir, const std::string& user);

  static int answerDeviceLogin(const std::string& url, const std::string& userCode, const std::string& user,
                               const std::string& password, const std::string& answer,
                               const std::filesystem::path& log);

 private:
  std::string url_;
  std::filesystem::path caFile_;
  std::string adminPassword_;
};

}  // namespace tesselctl::testing
