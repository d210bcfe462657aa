// login, logout, whoami and the device login of push, end to end: the real
// program (its loopback build, whose identity provider is
// https://localhost:<fixed port>, realm "test") against the test registry and
// the test identity provider, each test in a project directory and HOME of
// its own.
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "project_fixture.hpp"
#include "provider_process.hpp"
#include "test_ca.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::testing;
using namespace std::chrono_literals;

const std::string kWaiting = "Waiting for the login to be approved...\n";

class Login : public ProjectWithRegistry {
 protected:
  Login() { put("tessel/play/x/x.proto", "syntax = \"proto3\";\n\npackage play.x;\n"); }

  void startProvider(ProviderOptions options = {}) {
    options.certFile = ca_.certFile;
    options.keyFile = ca_.keyFile;
    options.port = loopbackProviderPort();
    provider_.emplace(dir_ / "provider", std::move(options));
  }

  // The loopback build with `args`; BROWSER logs that it was started and
  // does nothing else, so a test sees whether a browser was asked for.
  ProcessSpec spec(std::vector<std::string> args) const {
    ProcessSpec s = inProject(registryCommand(TESSELCTL_LOOPBACK_BINARY, args));
    s.env = isolatedEnv(home_, ca_.caFile);
    s.env["BROWSER"] = browserBinary().string();
    s.env["TESSEL_TEST_BROWSER_MODE"] = "none";
    s.env["TESSEL_TEST_BROWSER_LOG"] = (dir_ / "browser.log").string();
    return s;
  }
  ProcessResult run(std::vector<std::string> args) const { return runProcess(spec(std::move(args))); }

  // The provider's requests to `endpoint` ("token", "auth/device", ...).
  std::vector<ProviderRequest> requestsTo(const std::string& endpoint) const {
    std::vector<ProviderRequest> found;
    for (auto& request : provider_->requests()) {
      if (request.path == "/auth/realms/test/protocol/openid-connect/" + endpoint) found.push_back(request);
    }
    return found;
  }

  // A direct refresh at the provider, as another copy of the token would try it.
  int refreshStatus(const std::string& refreshToken) const {
    httplib::SSLClient client("localhost", provider_->port());
    client.set_ca_cert_path(ca_.caFile.string());
    auto answer = client.Post(
        "/auth/realms/test/protocol/openid-connect/token",
        httplib::Params{
            {"grant_type", "refresh_token"}, {"client_id", "ombra-tessel-cli"}, {"refresh_token", refreshToken}});
    return answer ? answer->status : -1;
  }

  fs::path cacheDir() const { return home_ / ".config/ombra/cli-auth"; }
  std::size_t cachedSets() const {
    return fs::exists(cacheDir()) ? std::distance(fs::directory_iterator(cacheDir()), fs::directory_iterator()) : 0;
  }
  bool browserStarted() const { return fs::exists(dir_ / "browser.log"); }

  TestCa ca_ = makeTestCa(dir_ / "ca");
  std::optional<ProviderProcess> provider_;
};

// The device login of push: printed code, no browser, the set cached; the
// next push and whoami from the cache alone; a refresh after the tokens
// expire, which the device set (without a nonce) takes.
TEST_F(Login, DeviceLoginServesPushThenTheCacheAndARefresh) {
  startRegistry();
  ProviderOptions options;
  options.deviceAnswers = {"pending", "approve"};
  options.tokenLifetime = 5s;  // never usable from the cache: each run refreshes
  startProvider(options);
  const auto first = run({"push", "play.x", "--use-device-code"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string page = provider_->domain() + "/auth/realms/test/device";
  EXPECT_TRUE(first.out.starts_with("To log in, open " + page + " in a web browser on any device and enter the code "))
      << first.out;
  EXPECT_NE(first.out.find("\nor open " + page + "?user_code="), std::string::npos) << first.out;
  EXPECT_TRUE(first.out.ends_with(kWaiting)) << first.out;
  EXPECT_FALSE(browserStarted());
  EXPECT_TRUE(requestsTo("auth").empty());
  ASSERT_EQ(requestsTo("auth/device").size(), 1u);
  EXPECT_EQ(requestsTo("token").size(), 2u);
  const auto calls = registry_->calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string bearer = calls[0].metadata.at("authorization").at(0);
  EXPECT_TRUE(bearer.starts_with("bearer ey")) << bearer;
  EXPECT_EQ(first.out.find(bearer.substr(7)), std::string::npos) << "the token was printed";
  EXPECT_EQ(cachedSets(), 1u);

  // whoami: no request anywhere.
  const std::size_t before = provider_->requests().size();
  const auto who = run({"whoami"});
  EXPECT_EQ(who.status, 0) << who.out;
  EXPECT_TRUE(
      who.out.starts_with("logged in as tester\nroles for the registry: ops (dev-2210)\n"
                          "the login holds until 20"))
      << who.out;
  EXPECT_EQ(provider_->requests().size(), before);

  // The tokens have expired: push refreshes, no new device login.
  std::this_thread::sleep_for(1s);
  const auto second = run({"push", "play.x"});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out, "");
  const auto tokens = requestsTo("token");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens.back().form.at("grant_type"), "refresh_token");
  EXPECT_EQ(requestsTo("auth/device").size(), 1u);
  EXPECT_NE(registry_->calls().at(1).metadata.at("authorization").at(0), bearer);
}

// What a user without the flag sees where no browser can start, and how a
// device login that does not come through ends.
TEST_F(Login, FailuresNameTheirCause) {
  const struct {
    std::vector<std::string> answers;
    std::vector<std::string> args;
    bool browser;
    std::string out;
  } cases[] = {
      {{"deny"},
       {"login", "--use-device-code"},
       true,
       "could not perform authentication:\nthe login was denied at the identity provider\n"},
      {{"pending", "expire"},
       {"check", "play.x", "--use-device-code"},
       true,
       "could not perform authentication:\n"
       "the code expired before the login was approved; run the command again for a new one\n"},
      {{"approve"},
       {"push", "play.x"},
       false,
       "could not perform authentication:\nfailed to open authentication URL:\n"
       "could not start \"xdg-open\": there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set); set BROWSER "
       "to the command of your web browser, or log in without one here with --use-device-code\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    ProviderOptions options;
    options.deviceAnswers = c.answers;
    startProvider(options);
    ProcessSpec s = spec(c.args);
    if (!c.browser) {
      s.env.erase("BROWSER");
      s.env.erase("DISPLAY");
      s.env.erase("WAYLAND_DISPLAY");
    }
    const auto r = runProcess(s);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(c.out)) << r.out;
    EXPECT_EQ(cachedSets(), 0u);
    provider_.reset();
  }
}

// Ctrl-C while the program waits for the approval ends it at once.
TEST_F(Login, CtrlCEndsTheWait) {
  ProviderOptions options;
  options.deviceAnswers = {"pending"};
  startProvider(options);
  ProcessSpec s = spec({"login", "--use-device-code"});
  s.whileRunning = [this](int pid) {
    for (int i = 0; i < 600 && requestsTo("token").empty(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGINT);
  };
  const auto r = runProcess(s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
  EXPECT_TRUE(r.out.ends_with(kWaiting)) << r.out;
  EXPECT_EQ(cachedSets(), 0u);
}

// whoami and logout around a login: nothing before, who and until when
// after, logout revokes the refresh token (the provider refuses it from then
// on), and everything asks for a new login afterwards.
TEST_F(Login, LoginWhoamiLogoutAndAfter) {
  ProviderOptions options;
  options.roles = std::vector<std::string>{"dev-2210", "admin", "dev-x"};
  startProvider(options);
  for (const char* command : {"whoami", "logout"}) {
    const auto r = run({command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "not logged in\n") << command;
  }
  const auto login = run({"login", "--use-device-code"});
  ASSERT_EQ(login.status, 0) << login.out;
  const auto who = run({"whoami"});
  EXPECT_EQ(who.status, 0);
  const std::string summary = "logged in as tester\nroles for the registry: ops (dev-2210), admin (admin), dev-x\n";
  EXPECT_TRUE(who.out.starts_with(summary)) << who.out;
  EXPECT_TRUE(login.out.ends_with(kWaiting + who.out)) << login.out;
  // The refresh token's limit, 1800 seconds after the login, in RFC 3339.
  const std::string head = summary + "the login holds until ";
  ASSERT_TRUE(who.out.starts_with(head) && who.out.ends_with("\n")) << who.out;
  const auto until = tesselctl::json::parseTimestamp(who.out.substr(head.size(), who.out.size() - head.size() - 1));
  ASSERT_TRUE(until) << who.out;
  const auto left = until->toSystem() - std::chrono::system_clock::now();
  EXPECT_GT(left, 1700s);
  EXPECT_LE(left, 1800s);

  // The refresh token as the cache holds it, to try it once the login is gone.
  const auto cached = tesselctl::json::parse(readText(fs::directory_iterator(cacheDir())->path()));
  ASSERT_TRUE(cached && cached->find("refresh_token") && cached->find("refresh_token")->asString());
  const std::string refreshToken = *cached->find("refresh_token")->asString();
  ASSERT_EQ(refreshStatus(refreshToken), 200);

  const auto out = run({"logout"});
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "logged out\n");
  EXPECT_EQ(cachedSets(), 0u);
  const auto revoked = requestsTo("revoke");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].form.at("token"), refreshToken);
  EXPECT_EQ(revoked[0].form.at("token_type_hint"), "refresh_token");
  EXPECT_EQ(revoked[0].form.at("client_id"), "ombra-tessel-cli");
  EXPECT_EQ(refreshStatus(refreshToken), 400);

  EXPECT_EQ(run({"whoami"}).out, "not logged in\n");
  EXPECT_EQ(run({"logout"}).out, "not logged in\n");
  // login logs in anew.
  EXPECT_EQ(run({"login", "--use-device-code"}).status, 0);
  EXPECT_EQ(requestsTo("auth/device").size(), 2u);
}

// A set without a refresh token (the browser login's implicit flow) ends its
// session with the ID token as hint; a provider that refuses, or is out of
// reach, still leaves nobody logged in here, and that is said.
TEST_F(Login, LogoutEndsTheSessionOrReportsWhyNot) {
  startProvider();
  ProcessSpec browserLogin = spec({"login"});
  browserLogin.env["TESSEL_TEST_BROWSER_MODE"] = "page";
  const auto login = runProcess(browserLogin);
  ASSERT_EQ(login.status, 0) << login.out;
  EXPECT_NE(login.out.find("Go to your browser for authentication.\nlogged in as tester\n"
                           "roles for the registry: ops (dev-2210)\nthe login holds until 20"),
            std::string::npos)
      << login.out;
  const auto out = run({"logout"});
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "logged out\n");
  const auto ended = requestsTo("logout");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].form.at("id_token_hint").starts_with("ey"));
  EXPECT_TRUE(requestsTo("revoke").empty());

  // A provider that no longer knows the session (it was started anew) refuses.
  ASSERT_EQ(runProcess(browserLogin).status, 0);
  provider_.reset();
  startProvider();
  const auto refused = run({"logout"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "the login was removed from this computer, but its session at the identity provider could not be ended:\n"
            "the identity provider refused to end the session: status 400\n");
  EXPECT_EQ(cachedSets(), 0u);

  ASSERT_EQ(runProcess(browserLogin).status, 0);
  provider_.reset();
  const auto unreachable = run({"logout"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_TRUE(unreachable.out.starts_with(
      "the login was removed from this computer, but its session at the identity provider could not be ended:\n"
      "could not reach the identity provider: POST https://localhost:"))
      << unreachable.out;
  EXPECT_EQ(cachedSets(), 0u);
  EXPECT_EQ(run({"whoami"}).out, "not logged in\n");
}

}  // namespace
