// Behind a proxy, end to end: the real program, a real proxy (tinyproxy) on
// loopback, the test registry over TLS and the update server. The registry
// and the update server are addressed as 0.0.0.0, which reaches them but is
// no loopback address (loopback never goes through a proxy); the update
// endpoints of build/proxied/tesselctl are there. What passed through is read
// from the proxy's log.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_port.hpp"
#include "process.hpp"
#include "registry_process.hpp"
#include "silent_peer.hpp"
#include "tesselctl/config.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"
#include "tinyproxy.hpp"
#include "update_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::testing;

// Runs pull, push, update and version as child processes under chosen proxy variables and compares
// their messages with exact lines. The fixture holds the registry and the update server, while
// each test sets up the proxy, or the dead end, that it needs. Three records tell which way a
// connection went: the proxy's requests, the registry's calls and the update server's requests.
// They grow throughout a test, so the expected counts depend on the runs made before them. For
// failures, a test composes the transport part once and helpers wrap it in the line of pull or of
// update.
const std::string kBody = "syntax = \"proto3\";\n\npackage play.x;\n";
// The port is fixed at compile time because the program under test has its update endpoints built
// in; the registry's port, passed by --address, can be chosen at run time.
const std::string kUpdateBase = "https://0.0.0.0:" + std::to_string(TESSELCTL_TEST_UPDATE_PORT);

class ThroughAProxy : public ::testing::Test {
 protected:
  // The body runs once the members exist, so the certificates and paths are ready when the
  // registry starts. The published checksum is that of the very binary under test, which makes
  // update report "already up-to-date" unless a test publishes another build.
  ThroughAProxy() : updates_(dir_ / "update-ca", TESSELCTL_TEST_UPDATE_PORT) {
    fs::create_directories(home_);
    fs::create_directories(work_);
    storeTessel(store_, "play.x", "x.proto", kBody);
    RegistryOptions options;
    options.storeDir = store_;
    options.certFile = ca_.certFile;
    options.keyFile = ca_.keyFile;
    registry_.emplace(dir_ / "registry", options);
    updates_.setChecksum(sha256Hex(readText(TESSELCTL_PROXIED_BINARY)) + "  tesselctl\n");
  }

  std::string remote() const { return "0.0.0.0:" + std::to_string(registry_->port()); }
  // Written as the proxy records a tunnel request, so the result can be compared with its log
  // directly.
  std::string tunnelToRegistry() const { return "CONNECT " + remote(); }
  static std::string tunnelToUpdates() { return "CONNECT 0.0.0.0:" + std::to_string(TESSELCTL_TEST_UPDATE_PORT); }

  // Runs the program with the proxy variables `proxyEnv`; TLS (the default)
  // to the registry at `address`.
  ProcessResult pull(const std::map<std::string, std::string>& proxyEnv, const std::string& address = "") const {
    // An empty address stands for the registry at 0.0.0.0. The registry and the update server have
    // separate certificate authorities, so each command must be given the CA file of the server it
    // talks to.
    return run({"--address", address.empty() ? remote() : address, "pull", "play.x"}, proxyEnv, ca_.caFile);
  }
  ProcessResult push(const std::map<std::string, std::string>& proxyEnv) const {
    // With --noauth the push needs no login, which leaves the registry as the one server it has to
    // reach.
    return run({"--address", remote(), "push", "--noauth", "--force", "play.x"}, proxyEnv, ca_.caFile);
  }
  ProcessResult update(const std::map<std::string, std::string>& proxyEnv) const {
    return run({"update"}, proxyEnv, updates_.caFile());
  }

  // `version` with the daily check, which a fresh HOME makes due.
  ProcessResult versionWithDailyCheck(const std::map<std::string, std::string>& proxyEnv) const {
    return run({"version"}, proxyEnv, updates_.caFile(), DailyCheck::Due);
  }

  // Declared below its first use, which works because member function bodies are compiled as if
  // the class were already complete.
  enum class DailyCheck { Off, Due };
  ProcessResult run(std::vector<std::string> args, const std::map<std::string, std::string>& proxyEnv,
                    const fs::path& caFile, DailyCheck check = DailyCheck::Off) const {
    if (check == DailyCheck::Off) {
      args.insert(args.begin(), "--updatecheck=false");
    }
    // Inserted at the front last, so that the binary ends up as argv[0], ahead of
    // --updatecheck=false when that is present.
    args.insert(args.begin(), TESSELCTL_PROXIED_BINARY);
    ProcessSpec spec;
    spec.argv = std::move(args);
    spec.cwd = work_;
    spec.env = isolatedEnv(home_, caFile);
    // A range insert keeps entries that already exist: a variable set by isolatedEnv would win
    // over the same one in proxyEnv.
    spec.env.insert(proxyEnv.begin(), proxyEnv.end());
    return runProcess(spec);
  }

  // The line the program ends with when the registry cannot be reached
  // because of the proxy, and the one of update.
  std::string pullFailure(const std::string& transport) const {
    return "could not connect to the server at " + remote() + ": connection error: desc = \"transport: " + transport +
           "\"\n";
  }
  // The schema is the first thing update fetches, so a proxy failure always shows up under that
  // URL.
  static std::string updateFailure(const std::string& transport) {
    return "could not get URL: GET " + kUpdateBase + "/url-schema.json: " + transport + "\n";
  }
  // pull and update both end with status 1 and the line for `transport`.
  void expectBothEndWith(const std::map<std::string, std::string>& proxyEnv, const std::string& transport) const {
    const auto pulled = pull(proxyEnv);
    EXPECT_EQ(pulled.status, 1);
    EXPECT_EQ(pulled.out, pullFailure(transport));
    const auto updated = update(proxyEnv);
    EXPECT_EQ(updated.status, 1);
    EXPECT_EQ(updated.out, updateFailure(transport));
  }

  // Members are initialized in this order and destroyed in reverse: the directory comes first
  // because the paths, certificates and servers below are built inside it, and it goes away after
  // the servers have stopped.
  TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path work_ = dir_ / "work";
  fs::path store_ = dir_ / "store";
  TestCa ca_ = makeTestCa(dir_ / "ca");
  // Optional because its options must be filled in by the constructor's body before it can start.
  std::optional<RegistryProcess> registry_;
  UpdateServer updates_;
};

TEST_F(ThroughAProxy, PullPushAndUpdateTunnelThroughHttpsProxy) {
  Tinyproxy proxy(dir_ / "proxy");
  const std::map<std::string, std::string> env = {{"https_proxy", proxy.url()}};

  const auto pulled = pull(env);
  EXPECT_EQ(pulled.status, 0) << pulled.out << pulled.err;
  EXPECT_EQ(pulled.out, "> tessel/play/x/x.proto\n");
  const auto pushed = push(env);
  EXPECT_EQ(pushed.status, 0) << pushed.out << pushed.err;
  const auto updated = update(env);
  EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
  // The expected build URL is the schema server's base plus the default path; nothing is
  // downloaded, since the checksum already matches.
  EXPECT_EQ(updated.out, "Download URL is: " + kUpdateBase + defaultBuildPath() + "\nalready up-to-date\n");

  // Tunnels only: the registry's TLS and the update server's ran end to end.
  EXPECT_EQ(proxy.requests(),
            (std::vector<std::string>{tunnelToRegistry(), tunnelToRegistry(), tunnelToUpdates(), tunnelToUpdates()}));
  ASSERT_EQ(registry_->calls().size(), 2u);
  EXPECT_EQ(registry_->calls()[1].method, "Push");
  // These two requests account for update's two tunnels in the proxy's log: each one opened its
  // own. With one for pull and one for push, that makes four.
  EXPECT_EQ(updates_.requests(), (std::vector<std::string>{"/url-schema.json", defaultBuildPath() + ".checksum"}));
}

TEST_F(ThroughAProxy, NoProxyAndLoopbackGoDirect) {
  Tinyproxy proxy(dir_ / "proxy");
  const auto bypassed = pull({{"https_proxy", proxy.url()}, {"no_proxy", "0.0.0.0"}});
  EXPECT_EQ(bypassed.status, 0) << bypassed.out;
  // The matching entry stands second, so the whole list has to be examined, not just its head.
  const auto updated = update({{"https_proxy", proxy.url()}, {"no_proxy", "example.test,0.0.0.0"}});
  EXPECT_EQ(updated.status, 0) << updated.out;
  // No no_proxy here: the loopback host alone must be enough to go past the proxy.
  const auto loopback = pull({{"https_proxy", proxy.url()}}, "localhost:" + std::to_string(registry_->port()));
  EXPECT_EQ(loopback.status, 0) << loopback.out;
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{});
  // One call for each of the two pulls; update does not talk to the registry.
  EXPECT_EQ(registry_->calls().size(), 2u);
}

TEST_F(ThroughAProxy, AProxyThatRefusesTheTunnel) {
  // Tunnels are limited to port 1, which neither server uses, so both clients are turned away with
  // 403.
  Tinyproxy proxy(dir_ / "proxy", {.basicAuth = std::nullopt, .onlyPort = 1});
  const std::map<std::string, std::string> env = {{"https_proxy", proxy.url()}};
  const std::string why = "through proxy " + proxy.url() + ": CONNECT tunnel failed, response 403";

  expectBothEndWith(env, why);
  // One attempt for each program: neither retries after the refusal, and update does not go on to
  // the checksum.
  EXPECT_EQ(proxy.requests(), (std::vector<std::string>{tunnelToRegistry(), tunnelToUpdates()}));
  EXPECT_TRUE(registry_->calls().empty());
}

TEST_F(ThroughAProxy, AProxyThatWantsCredentials) {
  Tinyproxy proxy(dir_ / "proxy", {.basicAuth = std::pair<std::string, std::string>("agent.7", "s3cret-pass"),
                                   .onlyPort = std::nullopt});
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());

  const std::map<std::string, std::string> none = {{"https_proxy", proxy.url()}};
  const std::string wanted =
      "through proxy " + proxy.url() + ": CONNECT tunnel failed, response 407 (the proxy wants credentials)";
  EXPECT_EQ(pull(none).out, pullFailure(wanted));
  EXPECT_EQ(update(none).out, updateFailure(wanted));

  // Percent-encoded in the URL, as a password with reserved characters must be.
  const std::map<std::string, std::string> good = {{"https_proxy", "http://agent.7:s3cret%2Dpass@" + at}};
  // %2D decodes to a hyphen, giving s3cret-pass. Success for both commands shows that both clients
  // decode the password before sending it.
  EXPECT_EQ(pull(good).status, 0);
  EXPECT_EQ(update(good).status, 0);

  // tinyproxy answers wrong credentials with 401.
  const std::map<std::string, std::string> wrong = {{"https_proxy", "http://agent.7:wrong-pass@" + at}};
  const std::string refused = "through proxy " + proxy.url() +
                              ": CONNECT tunnel failed, response 401 (the proxy did not accept the credentials)";
  const auto pulled = pull(wrong);
  EXPECT_EQ(pulled.out, pullFailure(refused));
  const auto updated = update(wrong);
  EXPECT_EQ(updated.out, updateFailure(refused));
  // Output and error text are searched together, so neither the password nor the user name can
  // slip out through the stream that the comparisons above leave unchecked.
  for (const auto& out : {pulled.out + pulled.err, updated.out + updated.err}) {
    EXPECT_EQ(out.find("wrong-pass"), std::string::npos) << out;
    EXPECT_EQ(out.find("agent.7"), std::string::npos) << out;
  }
  // Of the three pulls, just the one with the right password got beyond the proxy.
  EXPECT_EQ(registry_->calls().size(), 1u);
}

TEST_F(ThroughAProxy, AProxyThatIsNotListening) {
  // A port nobody listens on refuses at once, so this is the refusal message and not that of a
  // timeout.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort());
  const std::map<std::string, std::string> env = {{"https_proxy", proxy}};
  const std::string why = "through proxy " + proxy + ": could not connect to the proxy: connection refused";
  expectBothEndWith(env, why);
}

// One rule for both clients: the same settings send pull and update the
// same way, through the proxy or past it.
TEST_F(ThroughAProxy, BothClientsTakeTheSameWay) {
  Tinyproxy proxy(dir_ / "proxy");
  const std::string hostPort = "127.0.0.1:" + std::to_string(proxy.port());
  struct Row {
    const char* what;
    std::map<std::string, std::string> env;
    bool tunnelled;
  };
  const Row rows[] = {
      {"a proxy without a scheme is an http proxy", {{"https_proxy", hostPort}}, true},
      {"upper case, as curl reads it", {{"HTTPS_PROXY", "http://" + hostPort}}, true},
      {"no_proxy by whole labels: a suffix of the address is none",
       {{"https_proxy", proxy.url()}, {"no_proxy", "0.0,.0"}},
       true},
      {"* alone: past the proxy", {{"https_proxy", proxy.url()}, {"no_proxy", "*"}}, false},
      {"an address range", {{"https_proxy", proxy.url()}, {"NO_PROXY", "0.0.0.0/8"}}, false},
  };
  std::size_t tunnels = 0;
  for (const Row& row : rows) {
    const auto pulled = pull(row.env);
    EXPECT_EQ(pulled.status, 0) << row.what << ": " << pulled.out << pulled.err;
    const auto updated = update(row.env);
    EXPECT_EQ(updated.status, 0) << row.what << ": " << updated.out << updated.err;
    // A tunnelled row adds three entries, one from pull and two from update; a bypassed row adds
    // none.
    const std::vector<std::string> expected =
        row.tunnelled ? std::vector<std::string>{tunnelToRegistry(), tunnelToUpdates(), tunnelToUpdates()}
                      : std::vector<std::string>{};
    const auto requests = proxy.requests();
    // The log covers all rows so far, so only the part past the previous length is compared. After
    // the three tunnelled rows the offset is 9, and the two bypassed rows must leave it there.
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(tunnels), requests.end()),
              expected)
        << row.what;
    tunnels = requests.size();
  }
  // Every row pulls once and succeeds, through the proxy or past it, hence one call per row.
  EXPECT_EQ(registry_->calls().size(), std::size(rows));
}

// A proxy neither client may use, or the channel cannot, fails the run and
// names it; nothing goes direct.
TEST_F(ThroughAProxy, AProxyAClientCannotUseFailsTheRunNeverGoingDirect) {
  const std::string port = std::to_string(unusedLoopbackPort());
  const auto pulled = pull({{"https_proxy", "https://127.0.0.1:" + port}});
  EXPECT_EQ(pulled.status, 1);
  // The whole line is compared: it names the proxy, the reason and grpc_proxy, the variable that
  // gives the registry channel a proxy of its own.
  EXPECT_EQ(pulled.out, "error connecting to remote: through proxy https://127.0.0.1:" + port +
                            ": the registry channel speaks to http proxies only, not https; name an http proxy for "
                            "it in grpc_proxy\n");
  const auto unreadable = std::map<std::string, std::string>{{"https_proxy", "http://alice:se-cret@:" + port}};
  const auto pulledUnreadable = pull(unreadable);
  // The URL has credentials and a port but nothing between "@" and ":". The message names the
  // variable instead of quoting the URL, since that would print the password.
  EXPECT_EQ(pulledUnreadable.out, "error connecting to remote: the proxy URL in https_proxy cannot be read: no host\n");
  const auto updated = update(unreadable);
  EXPECT_EQ(updated.status, 1);
  EXPECT_EQ(updated.out, updateFailure("the proxy URL in https_proxy cannot be read: no host"));
  // Both servers are up and directly reachable, so empty records prove that no client fell back to
  // a direct connection.
  EXPECT_TRUE(registry_->calls().empty());
  EXPECT_TRUE(updates_.requests().empty());
}

// Passwords as users type them: each reaches the proxy (which refuses it)
// and never the resolver or a message; nor does the user name.
TEST_F(ThroughAProxy, APasswordIsNeverShownWhateverItHolds) {
  Tinyproxy proxy(dir_ / "proxy", {.basicAuth = std::pair<std::string, std::string>("agent.7", "s3cret-pass"),
                                   .onlyPort = std::nullopt});
  const std::string at = "@127.0.0.1:" + std::to_string(proxy.port());
  const std::string refused = "through proxy " + proxy.url() +
                              ": CONNECT tunnel failed, response 401 (the proxy did not accept the credentials)";
  // The first of each pair is what the user puts in the URL, the second what it means once
  // decoded: p%40ss%2Fw means p@ss/w. Raw "/", "?", "#" and "@" would normally end or split the
  // host part, and the decoded line break of the last pair could split a header line.
  const std::pair<std::string, std::string> passwords[] = {
      {"se/cret", "se/cret"}, {"why?not", "why?not"},   {"s3#cret", "s3#cret"},
      {"p@ss:w", "p@ss:w"},   {"p%40ss%2Fw", "p@ss/w"}, {"cr%0D%0Alf-pw", "cr\r\nlf-pw"},
  };
  for (const auto& [typed, meant] : passwords) {
    const std::map<std::string, std::string> env = {{"https_proxy", "http://alice.user:" + typed + at}};
    const auto pulled = pull(env);
    EXPECT_EQ(pulled.out, pullFailure(refused)) << typed;
    const auto updated = update(env);
    EXPECT_EQ(updated.out, updateFailure(refused)) << typed;
    for (const auto& text : {pulled.out + pulled.err, updated.out + updated.err}) {
      // Both forms are searched for, because a message could repeat the URL as typed or the
      // password after decoding.
      for (const std::string& secret : {typed, meant, std::string("alice.user")}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << typed << ": " << text;
      }
    }
  }
  // Six passwords with two commands each make 12 requests. A password misread as part of the host
  // would have sent its run elsewhere and lowered the count.
  EXPECT_EQ(proxy.requests().size(), 2 * std::size(passwords));
  EXPECT_TRUE(registry_->calls().empty());
}

// The proxied build's HTTP limits are 3 s (connect) and 3 s (stall).
TEST_F(ThroughAProxy, AProxyThatAcceptsAndNeverAnswersHoldsNothingForLong) {
  // Accepts connections but sends nothing back, so the connection itself succeeds and only a time
  // limit can end the wait.
  SilentPeer silent;
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(silent.port());
  const std::map<std::string, std::string> env = {{"https_proxy", deadProxy}};
  const auto updated = update(env);
  EXPECT_EQ(updated.status, 1);
  EXPECT_EQ(updated.out,
            updateFailure("through proxy " + deadProxy + ": the proxy did not open the tunnel within 3 s"));
  // The daily check stays silent and makes one attempt: it costs the
  // command one connect limit at most.
  const auto version = versionWithDailyCheck(env);
  // The failed check must not affect the command: status 0, the plain version line and nothing on
  // the error stream.
  EXPECT_EQ(version.status, 0) << version.out << version.err;
  EXPECT_EQ(version.out, "tessel: " + std::string(tesselctl::config::kVersion) + "\n");
  EXPECT_EQ(version.err, "");
  // One connection from update and one from the daily check; a retry by either would raise the
  // number.
  EXPECT_EQ(silent.connections(), 2);
  EXPECT_TRUE(updates_.requests().empty());
}

TEST_F(ThroughAProxy, AnUpdateServerThatStopsSendingMidwayEndsTheDownload) {
  Tinyproxy proxy(dir_ / "proxy");
  // A copy of the program, so that nothing could replace the build's.
  const fs::path program = dir_ / "bin" / "tesselctl";
  fs::create_directories(program.parent_path());
  fs::copy_file(TESSELCTL_PROXIED_BINARY, program);
  fs::permissions(program, fs::perms::owner_all);
  // A megabyte of "x" whose checksum differs from the program's, so update has something to fetch.
  const std::string build(1 << 20, 'x');
  updates_.setBuild(build);
  // The checksum fits the complete build, so the run fails because of the stall and not because of
  // a wrong published sum.
  updates_.setChecksum(sha256Hex(build) + "  tesselctl\n");
  updates_.stallBuildMidway();
  ProcessSpec spec;
  // Assembled by hand because the run helper uses the build's own binary and passes no input,
  // while this test needs the copy and a "y" to agree to the update.
  spec.argv = {program.string(), "--updatecheck=false", "update"};
  spec.cwd = work_;
  spec.env = isolatedEnv(home_, updates_.caFile());
  spec.env["https_proxy"] = proxy.url();
  spec.input = "y\n";
  const auto updated = runProcess(spec);
  updates_.clientDone();
  EXPECT_EQ(updated.status, 1);
  // Searched for rather than compared whole, since the output holds other text before this line.
  EXPECT_NE(updated.out.find(": through proxy " + proxy.url() + ": the transfer stalled: nothing arrived for 3 s\n"),
            std::string::npos)
      << updated.out;
  // A partial download must leave the installed program byte for byte as it was.
  EXPECT_EQ(readText(program), readText(TESSELCTL_PROXIED_BINARY));
}

}  // namespace
