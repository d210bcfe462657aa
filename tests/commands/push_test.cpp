// push and check, end to end: the real program (its loopback build, whose
// identity provider is https://localhost:<fixed port>, realm "test") against
// the test registry, the test identity provider and a browser that answers
// without a browser, each test in a project directory and HOME of its own.
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "loopback_port.hpp"
#include "project_fixture.hpp"
#include "provider_process.hpp"
#include "serving_thread.hpp"
#include "test_ca.hpp"
#include "util/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using ombra::kiv::tessel::PushRequest;
using ombra::kiv::tessel::PushResponse;
using namespace tesselctl::testing;
using tesselctl::files::UniqueFd;

const std::string kBody = "syntax = \"proto3\";\n\npackage play.x;\n";
const std::string kQuestion = "Do you like to overwrite your local file with the above changes? [y/n]\n";
const std::string kGoToBrowser = "Go to your browser for authentication.\n";

class Push : public ProjectWithRegistry {
 protected:
  Push() { put("tessel/play/x/x.proto", kBody); }

  void startProvider(ProviderOptions options = {}) {
    options.certFile = ca_.certFile;
    options.keyFile = ca_.keyFile;
    options.port = loopbackProviderPort();
    provider_.emplace(dir_ / "provider", std::move(options));
  }

  // Runs the loopback build with `args` after the usual flags; the browser
  // is `browser` (by default the one that answers as the callback page would).
  ProcessResult run(std::vector<std::string> args, const std::string& input = "",
                    const std::string& browserMode = "page", const fs::path& browser = browserBinary()) const {
    ProcessSpec spec = inProject(registryCommand(TESSELCTL_LOOPBACK_BINARY, args), input);
    spec.env = isolatedEnv(home_, ca_.caFile);
    spec.env["BROWSER"] = browser.string();
    spec.env["TESSEL_TEST_BROWSER_MODE"] = browserMode;
    spec.env["TESSEL_TEST_BROWSER_LOG"] = (dir_ / "browser.log").string();
    ProcessResult result = runProcess(spec);
    waitForChromium();
    return result;
  }

  // Chromium goes on with the callback page for a while after the program
  // has its answer (a late request to the port, a connection still open), and
  // the next case may watch that very port: every Chromium that a run started
  // has ended before the run counts as done (at most 40 s).
  void waitForChromium() const {
    const auto count = [](const std::string& log, const std::string& word) {
      std::size_t n = 0;
      for (auto at = log.find(word); at != std::string::npos; at = log.find(word, at + 1)) ++n;
      return n;
    };
    for (int i = 0; i < 400; ++i) {
      const std::string log = fs::exists(dir_ / "browser.log") ? readText(dir_ / "browser.log") : "";
      if (count(log, " opening ") <= count(log, " done\n")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The printed login dialog: the authorization URL and the instruction.
  std::string dialog(const std::string& out) const {
    const std::string start = provider_->endpoint("auth") + "?";
    const auto at = out.find(start);
    if (at == std::string::npos) return "";
    const auto end = out.find(kGoToBrowser, at);
    return end == std::string::npos ? "" : out.substr(at, end + kGoToBrowser.size() - at);
  }

  std::size_t providerRequests() const { return provider_ ? provider_->requests().size() : 0; }
  bool browserStarted() const { return fs::exists(dir_ / "browser.log"); }

  TestCa ca_ = makeTestCa(dir_ / "ca");
  std::optional<ProviderProcess> provider_;
};

TEST_F(Push, LogsInOnceThenServesTheNextPushFromTheCache) {
  startRegistry();
  startProvider();
  const auto first = run({"push", "play.x"});
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  // One role: chosen silently; the registry's file equals the local one.
  const std::string shown = dialog(first.out);
  ASSERT_FALSE(shown.empty()) << first.out;
  EXPECT_EQ(first.out, shown);
  EXPECT_EQ(first.err, "");

  std::string bearer;
  ASSERT_NO_FATAL_FAILURE(expectOnePushAs("dev-2210", &bearer));
  EXPECT_FALSE(registry_->calls()[0].requestAs<PushRequest>().no_checks());
  EXPECT_EQ(first.out.find(bearer.substr(7)), std::string::npos) << "the token was printed";
  ASSERT_NO_FATAL_FAILURE(expectOneCacheEntryForTheOwnerAlone());

  // The second push: from the cache, no provider, no browser, nothing printed.
  fs::remove(dir_ / "browser.log");
  const std::size_t before = providerRequests();
  const auto second = run({"push", "play.x"});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(providerRequests(), before);
  EXPECT_FALSE(browserStarted());
  EXPECT_EQ(registry_->calls().at(1).metadata.at("authorization").at(0), bearer);
}

TEST_F(Push, SeveralRolesArePromptedAndTheAnswerLineIsConsumed) {
  startRegistry();
  ProviderOptions options;
  options.roles = std::vector<std::string>{"admin", "dev-2371", "dev-9999"};
  startProvider(options);
  // The registry stores the file with a final line feed: the review asks.
  writeText(work_ / "tessel/play/x/x.proto", "syntax = \"proto3\";");
  const auto r = run({"check", "play.x"}, "\n 2 \r\ny\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string afterDialog = r.out.substr(r.out.find(kGoToBrowser) + kGoToBrowser.size());
  EXPECT_TRUE(
      afterDialog.starts_with("choose a group for this action:\n1: admin\n2: tarn\n3: \n"
                              "performing request as tarn (dev-2371)\n"))
      << afterDialog;
  EXPECT_TRUE(r.out.ends_with(kQuestion + "> tessel/play/x/x.proto\n")) << r.out;
  EXPECT_EQ(file("tessel/play/x/x.proto"), "syntax = \"proto3\";\n");
  EXPECT_EQ(registry_->calls().at(0).metadata.at("selectedrole"), std::vector<std::string>{"dev-2371"});
}

TEST_F(Push, RolePromptAnswersThatNameNoRole) {
  startRegistry();
  ProviderOptions options;
  options.roles = std::vector<std::string>{"admin", "dev-2210"};
  startProvider(options);
  const struct {
    std::string input;
    int status;
    std::string ending;
  } cases[] = {
      {"0\nthree\n2\n", 0,
       "please answer with a number from 1 to 2\nplease answer with a number from 1 to 2\n"
       "performing request as ops (dev-2210)\n"},
      {"3\n-1\nx1\n1\n", 1, "no group chosen: the answer must be a number from 1 to 2\n"},
      {"", 1, "no group chosen: the input ended\n"},
      {"\n\n", 1, "no group chosen: the input ended\n"},
  };
  for (const auto& c : cases) {
    const std::size_t calls = registry_->calls().size();
    const auto r = run({"push", "play.x"}, c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_TRUE(r.out.ends_with(c.ending)) << c.input << ":\n" << r.out;
    EXPECT_EQ(registry_->calls().size(), calls + (c.status == 0 ? 1 : 0));
  }
}

TEST_F(Push, ATokenWithoutARoleEndsBeforeTheCall) {
  startRegistry();
  for (const std::optional<std::vector<std::string>>& roles :
       {std::optional<std::vector<std::string>>(std::vector<std::string>{}),
        std::optional<std::vector<std::string>>()}) {
    ProviderOptions options;
    options.roles = roles;
    startProvider(options);
    fs::remove_all(home_ / ".config/ombra/cli-auth");
    const auto r = run({"push", "play.x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(kGoToBrowser + "you have no access role for tessel\n")) << r.out;
    provider_.reset();
  }
  EXPECT_TRUE(registry_->calls().empty());
}

TEST_F(Push, LoginRefusalsAreReportedUnderTheirHead) {
  startRegistry();
  ProviderOptions options;
  options.authorizeError = "not allowed";
  startProvider(options);
  const auto refused = run({"push", "play.x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(
      refused.out.ends_with(kGoToBrowser + "could not perform authentication:\nkeycloak error: not%20allowed\n"))
      << refused.out;

  provider_.reset();
  startProvider();
  const auto badBody = run({"push", "play.x"}, "", "body:{\"access_token\":1}");
  EXPECT_EQ(badBody.status, 1);
  EXPECT_NE(badBody.out.find("could not perform authentication:\nerror decoding keycloak response: "),
            std::string::npos)
      << badBody.out;

  // A local program's answer with control characters: shown escaped, never
  // handed to the terminal as they are.
  provider_.reset();
  startProvider();
  const auto controls = run({"push", "play.x"}, "", R"(body:{"error_description":"red\u001b[31m\r\u0007\u007f\ttab"})");
  EXPECT_EQ(controls.status, 1);
  EXPECT_TRUE(
      controls.out.ends_with("could not perform authentication:\nkeycloak error: red\\x1b[31m\\x0d\\x07"
                             "\\x7f\ttab\n"))
      << controls.out;
  // One of several lines: the further ones indented, so none reads as the
  // program's; an override and a C1 control shown as code points.
  provider_.reset();
  startProvider();
  const auto lines =
      run({"push", "play.x"}, "", R"(body:{"error_description":"not here\nupdate successful\u202e\u009b"})");
  EXPECT_EQ(lines.status, 1);
  EXPECT_TRUE(
      lines.out.ends_with("could not perform authentication:\nkeycloak error: not here\n"
                          "  update successful\\u202e\\u009b\n"))
      << lines.out;

  provider_.reset();  // the key set cannot be fetched: no browser
  fs::remove(dir_ / "browser.log");
  const auto down = run({"push", "play.x"});
  EXPECT_EQ(down.status, 1);
  EXPECT_TRUE(down.out.starts_with("could not perform authentication:\nfailed to fetch remote JWK: ")) << down.out;
  EXPECT_FALSE(browserStarted());
  EXPECT_TRUE(registry_->calls().empty());
}

TEST_F(Push, FailuresComeInTheOrderLocalFileChannelLogin) {
  startProvider();
  const auto noDir = run({"push", "play.y"});
  EXPECT_EQ(noDir.status, 1);
  EXPECT_EQ(noDir.out, "open tessel/play/y: no such file or directory\n");
  fs::create_directories(work_ / "tessel/play/y");
  const auto noFile = run({"push", "play.y"});
  EXPECT_EQ(noFile.out, "no protofile found for tessel at tessel/play/y\n");
  const auto badAddress = run({"check", "play.x", "--address", "[::1"});
  EXPECT_EQ(badAddress.status, 1);
  EXPECT_TRUE(badAddress.out.starts_with("error connecting to remote: ")) << badAddress.out;
  EXPECT_EQ(providerRequests(), 0u);
  EXPECT_FALSE(browserStarted());
}

TEST_F(Push, NoauthForceShowAndTheRegistrysAnswers) {
  RegistryOptions options;
  options.pushSeeds["play.empty"] = PushResponse();
  startRegistry(options);
  writeText(work_ / "tessel/play/empty/e.proto", kBody);

  EXPECT_EQ(run({"push", "--noauth", "--force", "play.x"}).status, 0);
  EXPECT_EQ(run({"check", "--noauth", "-f", "play.x"}).status, 0);
  const auto calls = registry_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].requestAs<PushRequest>().no_checks());
  EXPECT_EQ(calls[1].method, "Check");
  EXPECT_FALSE(calls[1].request.contains("noChecks"));
  for (const auto& call : calls) {
    EXPECT_FALSE(call.metadata.contains("authorization"));
    EXPECT_FALSE(call.metadata.contains("selectedrole"));
  }
  EXPECT_FALSE(browserStarted());

  writeText(work_ / "tessel/play/x/x.proto", "syntax = \"proto3\";");
  const auto shown = run({"check", "--noauth", "--show", "play.x"});
  EXPECT_EQ(shown.out, "syntax = \"proto3\";\n\n");
  EXPECT_EQ(file("tessel/play/x/x.proto"), "syntax = \"proto3\";");

  const auto declined = run({"push", "--noauth", "play.x"}, "n\n");
  EXPECT_EQ(declined.status, 0);
  EXPECT_TRUE(declined.out.ends_with(kQuestion + "abort\n")) << declined.out;
  EXPECT_EQ(file("tessel/play/x/x.proto"), "syntax = \"proto3\";");

  const auto noFile = run({"push", "--noauth", "play.empty"});
  EXPECT_EQ(noFile.status, 1);
  EXPECT_EQ(noFile.out, "the registry sent no file for tessel play.empty\n");
}

// A file name that cannot be written is refused before the user is asked
// about its content.
TEST_F(Push, AnAnswerWithARefusedFileNameIsNotReviewed) {
  RegistryOptions seeded;
  ombra::kiv::tessel::CheckResponse answer;
  answer.mutable_proto_file()->set_name("x\x1b[2J.proto");
  answer.mutable_proto_file()->set_body("changed\n");
  seeded.checkSeeds["play.x"] = answer;
  startRegistry(seeded);
  const auto r = run({"check", "--noauth", "play.x"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "refusing the file name \"x\\x1b[2J.proto\" from the registry: it must be a plain file name\n");
  EXPECT_EQ(file("tessel/play/x/x.proto"), kBody);
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "tessel/play/x"), fs::directory_iterator()), 1);
}

TEST_F(Push, RegistryRefusalsShowTheRegistrysMessage) {
  RegistryOptions refusing;
  refusing.failures.push_back({"Push", "PermissionDenied", "not in your namespace"});
  startRegistry(refusing);
  const auto refused = run({"push", "--noauth", "play.x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "not in your namespace\n");

  RegistryOptions posing;
  posing.failures.push_back({"Push", "PermissionDenied", "not here\nupdate successful\xe2\x80\xae\x1b[2J\xc2\x9b"});
  registry_.reset();
  startRegistry(posing);
  const auto posed = run({"push", "--noauth", "play.x"});
  EXPECT_EQ(posed.status, 1);
  EXPECT_EQ(posed.out, "not here\n  update successful\\u202e\\x1b[2J\\u009b\n");

  RegistryOptions guarded;
  guarded.requireAuth = true;
  registry_.reset();
  startRegistry(guarded);
  const auto missing = run({"check", "--noauth", "play.x"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "missing authentication token: missing token\n");
}

// The one test of the real callback page: headless Chromium runs its script.
TEST_F(Push, HeadlessChromiumRunsTheCallbackPage) {
  startRegistry();
  startProvider();
  const auto first = run({"push", "play.x"}, "", "page", chromiumDriver());
  EXPECT_EQ(first.status, 0) << first.out << "\n" << readText(dir_ / "browser.log");
  ASSERT_NO_FATAL_FAILURE(expectOnePushAs("dev-2210"));
  EXPECT_EQ(modeOf(home_ / ".config/ombra/cli-auth"), 0700u);

  const std::size_t before = providerRequests();
  const auto second = run({"push", "play.x"}, "", "page", chromiumDriver());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(providerRequests(), before);
}

// Chromium may take "localhost" to mean ::1: another program listening there
// at the first port must not receive the callback. The port counts as taken,
// the login uses the next one and completes.
TEST_F(Push, APortHeldByAnotherProgramOnIPv6IsSkipped) {
  if (!hasIPv6Loopback()) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  startRegistry();
  startProvider();
  UniqueFd other(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ASSERT_EQ(::setsockopt(other.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one), 0);
  // An earlier login's connections may still linger in TIME_WAIT there.
  ASSERT_EQ(::setsockopt(other.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(58632);
  addr.sin6_addr = in6addr_loopback;
  // The last login's browser may still hold its connection to that port for a
  // moment after the program ended (the program's side then waits for the
  // browser to close it, and such a socket keeps the port from another bind).
  int bound = -1;
  for (int attempt = 0; attempt < 50 && bound != 0; ++attempt) {
    bound = ::bind(other.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (bound != 0) {
      ASSERT_EQ(errno, EADDRINUSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_EQ(bound, 0) << "[::1]:58632 stayed taken for 5 s";
  ASSERT_EQ(::listen(other.get(), 16), 0);

  const auto r = run({"push", "play.x"}, "", "page", chromiumDriver());
  EXPECT_EQ(r.status, 0) << r.out << "\n" << readText(dir_ / "browser.log");
  EXPECT_NE(dialog(r.out).find("redirect_uri=http://localhost:31007/callback"), std::string::npos) << r.out;
  EXPECT_EQ(registry_->calls().size(), 1u);
  pollfd waiting{other.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the other program's listener was connected to";
}

// A page of another site the user has open posts to the callback before the
// provider's redirect comes back: it is refused, and the real login goes on.
TEST_F(Push, APageOfAnotherOriginCannotEndTheLogin) {
  startRegistry();
  startProvider();
  // The other site: a page that posts an error of its choosing to the
  // callback named in the authorization URL (its fragment), then goes on to
  // that URL as the user's browser would.
  httplib::Server site;
  bindAlone(site);
  site.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"html(<!DOCTYPE html><html><body><p id="state">posting</p><script>
const next = location.hash.substring(1);
const callback = new URL(next).searchParams.get("redirect_uri");
fetch(callback, {method: "POST", mode: "no-cors", body: '{"error_description":"chosen by another site"}'})
  .finally(() => { document.getElementById("state").textContent = "posted"; location.href = next; });
</script></body></html>)html",
                    "text/html; charset=utf-8");
  });
  const int sitePort = site.bind_to_any_port("127.0.0.1");
  ASSERT_GT(sitePort, 0);
  ServingThread serving(site);
  const fs::path browser = dir_ / "via-other-site";
  writeText(browser, "#!/bin/sh\nexec '" + chromiumDriver().string() +
                         "' \"http://127.0.0.1:" + std::to_string(sitePort) + "/#$1\"\n");
  fs::permissions(browser, fs::perms::owner_all);

  const auto r = run({"push", "play.x"}, "", "page", browser);
  EXPECT_EQ(r.status, 0) << r.out << "\n" << readText(dir_ / "browser.log");
  EXPECT_EQ(r.out.find("chosen by another site"), std::string::npos) << r.out;
  EXPECT_EQ(registry_->calls().size(), 1u);
}

// The page's error branch in the real browser: the provider's refusal is
// shown as text, never as markup, and ends the login with its description.
TEST_F(Push, HeadlessChromiumShowsARefusalAsText) {
  startRegistry();
  ProviderOptions options;
  options.authorizeError = "<b>no</b> way";
  startProvider(options);
  const auto r = run({"push", "play.x"}, "", "page", chromiumDriver());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("could not perform authentication:\nkeycloak error: %3Cb%3Eno%3C%2Fb%3E%20way\n"))
      << r.out;
  // The program does not wait for its browser; the driver notes its end.
  std::string page;
  for (int i = 0; i < 600 && page.find("chromium ended") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    page = readText(dir_ / "browser.log");
  }
  EXPECT_NE(page.find("<h2>Error: access_denied</h2>%3Cb%3Eno%3C%2Fb%3E%20way"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>no</b>"), std::string::npos) << page;
  EXPECT_TRUE(registry_->calls().empty());
}

}  // namespace
