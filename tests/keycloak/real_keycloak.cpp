/*
 * Reaches a Keycloak that is already running and plays the people who use it. The constructor
 * takes the address, CA path and admin password from the run directory, and the const methods make
 * HTTPS requests verified against that CA. The static functions prepare or run the browser script
 * as a child process and follow it through its log file. Trouble is recorded with ADD_FAILURE,
 * which does not end the test, so a caller may go on with a null or empty value.
 */
#include "real_keycloak.hpp"

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "file_text.hpp"
#include "process.hpp"

namespace tesselctl::testing {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// A set and non-empty environment variable wins over the directory compiled in. Without a url file
// the members stay empty, so later requests on this object cannot succeed.
RealKeycloak::RealKeycloak() {
  const char* named = std::getenv("TESSEL_KEYCLOAK_RUN_DIR");
  const fs::path dir = named != nullptr && *named != '\0' ? fs::path(named) : fs::path(TESSEL_KEYCLOAK_RUN_DIR);
  if (!fs::exists(dir / "url")) {
    ADD_FAILURE() << "no Keycloak runs for these tests: ctest starts one (the fixture keycloak_start, "
                     "tests/keycloak/fixture.sh), or run tests/keycloak/fixture.sh start "
                  << dir.string() << " <keycloak_test_ca> " << TESSELCTL_TEST_REAL_KEYCLOAK_PORT;
    return;
  }
  url_ = trimmed(readText(dir / "url"));
  caFile_ = dir / "ca.pem";
  adminPassword_ = trimmed(readText(dir / "admin-password"));
}

// Logs in anew on each call, so no token is kept that could expire between calls. Null comes back
// both on failure and for an empty answer; only the recorded failure tells them apart.
nlohmann::json RealKeycloak::admin(const std::string& method, const std::string& path,
                                   const nlohmann::json& body) const {
  httplib::Client client(url_);
  client.set_ca_cert_path(caFile_.string());
  client.set_read_timeout(60);
  const httplib::Params login{
      {"grant_type", "password"}, {"client_id", "admin-cli"}, {"username", "admin"}, {"password", adminPassword_}};
  auto token = client.Post("/auth/realms/master/protocol/openid-connect/token", login);
  if (!token || token->status != 200) {
    ADD_FAILURE() << "the admin login at " << url_
                  << " failed: " << (token ? token->body : httplib::to_string(token.error()));
    return nullptr;
  }
  const httplib::Headers headers{
      {"Authorization", "Bearer " + nlohmann::json::parse(token->body).at("access_token").get<std::string>()}};
  const std::string full = "/auth/admin/realms/test" + path;
  const std::string text = body.is_null() ? "" : body.dump();
  // A method other than GET, POST and PUT is sent as DELETE, and the body goes out with POST and
  // PUT only.
  httplib::Result answer = method == "GET"    ? client.Get(full, headers)
                           : method == "POST" ? client.Post(full, headers, text, "application/json")
                           : method == "PUT"  ? client.Put(full, headers, text, "application/json")
                                              : client.Delete(full, headers);
  if (!answer || answer->status >= 300) {
    ADD_FAILURE() << method << " " << full << ": "
                  << (answer ? std::to_string(answer->status) + " " + answer->body
                             : httplib::to_string(answer.error()));
    return nullptr;
  }
  // Parsing an empty text would throw, and a successful change can come back without a body.
  return answer->body.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(answer->body);
}

nlohmann::json RealKeycloak::keySet() const {
  httplib::Client client(url_);
  client.set_ca_cert_path(caFile_.string());
  auto answer = client.Get("/auth/realms/test/protocol/openid-connect/certs");
  if (!answer || answer->status != 200) {
    ADD_FAILURE() << "the realm's key set did not come";
    return nullptr;
  }
  return nlohmann::json::parse(answer->body);
}

// The name goes into the query unescaped, so it must hold no characters such as & or a space. A
// null from a failed admin call ends here as a second failure.
std::string RealKeycloak::userId(const std::string& name) const {
  const nlohmann::json found = admin("GET", "/users?exact=true&username=" + name);
  if (!found.is_array() || found.size() != 1) {
    ADD_FAILURE() << "no user " << name << " in the realm";
    return "";
  }
  return found[0].at("id").get<std::string>();
}

std::map<std::string, std::string> RealKeycloak::browser(const std::string& user, const std::string& password,
                                                         const fs::path& log, const std::string& wrongPassword) {
  std::map<std::string, std::string> env{{"BROWSER", TESSEL_KEYCLOAK_BROWSER},
                                         {"TESSEL_KEYCLOAK_USER", user},
                                         {"TESSEL_KEYCLOAK_PASSWORD", password},
                                         {"TESSEL_TEST_BROWSER_LOG", log.string()}};
  if (!wrongPassword.empty()) {
    env["TESSEL_KEYCLOAK_WRONG_PASSWORD"] = wrongPassword;
  }
  return env;
}

int RealKeycloak::answerDeviceLogin(const std::string& url, const std::string& userCode, const std::string& user,
                                    const std::string& password, const std::string& answer, const fs::path& log) {
  ProcessSpec spec;
  spec.argv = {TESSEL_KEYCLOAK_BROWSER, url};
  spec.env = isolatedEnv(log.parent_path(), RealKeycloak().caFile());
  // merge leaves the keys that isolatedEnv has set as they are; the two assignments below replace
  // whatever was there.
  spec.env.merge(browser(user, password, log));
  spec.env["TESSEL_KEYCLOAK_USER_CODE"] = userCode;
  spec.env["TESSEL_KEYCLOAK_DEVICE_ANSWER"] = answer;
  spec.cwd = log.parent_path();
  spec.timeout = std::chrono::seconds(90);
  return runProcess(spec).status;
}

void RealKeycloak::answerDeviceLoginWhenShown(ProcessSpec& spec, const fs::path& dir, const std::string& user) {
  const fs::path shown = dir / "device-output";
  // The last "bash" becomes $0, so that "$@" is the whole original command. Without pipefail the
  // status would be tee's, and a failed login would look like a success.
  std::vector<std::string> argv{"/bin/bash", "-c", "set -o pipefail; \"$@\" | tee \"$TESSEL_DEVICE_OUTPUT\"", "bash"};
  argv.insert(argv.end(), spec.argv.begin(), spec.argv.end());
  spec.argv = std::move(argv);
  spec.env["TESSEL_DEVICE_OUTPUT"] = shown.string();
  // Captured by value, since the callback runs after this function has returned.
  spec.whileRunning = [shown, dir, user](int) {
    // The line end is part of the pattern: without it a half-written line could match with a
    // cut-off code.
    const std::regex code("To log in, open (\\S+) in a web browser on any device and enter the code (\\S+)\n");
    std::smatch found;
    // found holds iterators into text, so text has to live and stay unchanged while found is used.
    std::string text;
    // 1800 rounds of 50 ms make about 90 seconds; if the line never comes, nothing is typed.
    for (int i = 0; i < 1800; ++i) {
      text = fs::exists(shown) ? readText(shown) : "";
      if (std::regex_search(text, found, code)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!found.empty()) {
      answerDeviceLogin(found[1], found[2], user, user + "-password", "yes", dir / "browser.log");
    }
  };
}

void RealKeycloak::waitForBrowser(const fs::path& log) {
  if (!fs::exists(log)) return;
  for (int i = 0; i < 600; ++i) {
    if (readText(log).ends_with(" ended\n")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "the browser did not end: " << readText(log);
}

}  // namespace tesselctl::testing
