// The registry channel against the real test registry on loopback: what the
// user reads when the connection, the TLS handshake or the registry refuses.
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/client.hpp"
#include "commands/errors.hpp"
#include "commands/options.hpp"
#include "loopback_port.hpp"
#include "registry_process.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"

namespace {

using namespace tesselctl::commands;
using namespace tesselctl::testing;
using ombra::kiv::tessel::PullRequest;
using ombra::kiv::tessel::PullResponse;

// Expected when a TLS failure meets an address that does not end in "443" while --insecure is off.
// It then replaces the transport's own text.
const std::string kPortHint = "you did not use port 443 with tls checks enabled: consider setting the --insecure flag";

// The options and SSL_CERT_FILE belong to the whole process, so the fixture saves both before each
// test and puts them back afterwards. Tests may therefore change either one freely in their
// bodies.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = options();
    // The text is copied into a string because the pointer from getenv may become invalid once
    // setenv changes the variable. The optional stays empty when the variable was not set, which
    // is different from being set to an empty text.
    if (const char* cert = std::getenv("SSL_CERT_FILE")) savedCertFile_ = cert;
    ca_ = makeTestCa(dir_ / "ca");
    ::setenv("SSL_CERT_FILE", ca_.caFile.c_str(), 1);
  }
  void TearDown() override {
    options() = saved_;
    // A variable that was not set before must be removed again, since leaving an empty one behind
    // would be a different state.
    if (savedCertFile_) {
      ::setenv("SSL_CERT_FILE", savedCertFile_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

  // getClient and one Pull of `name` with the given options.
  std::expected<PullResponse, CallFailure> pull(const std::string& address, bool insecure,
                                                const RequestContext& context = {}, const std::string& name = "a.b.c") {
    // getClient takes no arguments and works from the global options, so they must be set before
    // it is called.
    options().address = address;
    options().insecure = insecure;
    auto client = getClient();
    if (!client) {
      // Tests that use this helper expect the client to be created, so a failure here is reported
      // at once. The returned error, with code 13 (Internal), still gives the caller a proper
      // result to examine.
      ADD_FAILURE() << "getClient: " << client.error();
      return std::unexpected(CallFailure{CallFailure::Where::Client, 13, client.error(), std::nullopt});
    }
    PullRequest request;
    request.mutable_tessel_name()->set_value(name);
    return client->Pull(context, request);
  }

  // The line check() ends the run with.
  static std::string shown(const CallFailure& error) {
    // check() reports a failure by throwing FatalError, whose text is the line wanted.
    try {
      check(error);
    } catch (const FatalError& fatal) {
      return fatal.what();
    }
    // Reached only when check() returns. The text equals no expected line, so the caller's
    // comparison fails and shows what happened.
    return "(check did not fail)";
  }

  // Serves with the certificate of the fixture's own CA, which SetUp has made the trusted one.
  RegistryOptions tls() const {
    RegistryOptions options;
    options.certFile = ca_.certFile;
    options.keyFile = ca_.keyFile;
    return options;
  }
  // The registry answers calls of `method` with this status instead of a result. "*" in place of a
  // name covers the Pull made by the tests as well.
  static RegistryOptions failing(const std::string& method, const std::string& code, const std::string& message) {
    RegistryOptions options;
    options.failures.push_back({method, code, message});
    return options;
  }
  static RegistryOptions requiringAuth() {
    RegistryOptions options;
    options.requireAuth = true;
    return options;
  }

  // Declared first and so destroyed last. The registries are locals of the test bodies and end
  // even earlier, so the directory outlives everything that works inside it.
  TempDir dir_;
  TestCa ca_;
  Options saved_;
  std::optional<std::string> savedCertFile_;
};

TEST_F(ChannelTest, ClosedPortIsAConnectionErrorOnTheFirstCallOnly) {
  const std::string address = "127.0.0.1:" + std::to_string(unusedLoopbackPort());
  // Nothing listens on the port, so the connection fails before TLS could matter, and both modes
  // must give the same text.
  for (const bool insecure : {true, false}) {
    SCOPED_TRACE(insecure ? "plaintext" : "tls");
    const auto result = pull(address, insecure);  // getClient itself succeeded: no connection yet
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "rpc error: code = Unavailable desc = connection error: desc = "
              "\"transport: error while dialing " +
                  address + ": connection refused\"");
    // The user's line drops the "rpc error" prefix and code and names the address instead. There
    // is no port hint even with TLS on, because the failure is in the connection and not in the
    // handshake.
    EXPECT_EQ(shown(result.error()), "could not connect to the server at " + address +
                                         ": connection error: desc = \"transport: error while dialing " + address +
                                         ": connection refused\"");
  }
}

TEST_F(ChannelTest, TlsClientAgainstPlaintextRegistryGetsThePortHint) {
  RegistryProcess registry(dir_ / "registry");
  const auto result = pull(registry.address(), false);
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().text().starts_with("rpc error: code = Unavailable desc = connection error: desc = \"transport: "))
      << result.error().text();
  // Only the presence of "tls" is checked, since the exact handshake error is the TLS library's
  // wording. The line for the user below is fixed, because the hint replaces that wording.
  EXPECT_NE(result.error().text().find("tls"), std::string::npos) << result.error().text();
  EXPECT_EQ(shown(result.error()), "could not connect to the server at " + registry.address() + ": " + kPortHint);
  // The handshake failed before any request was sent, so the registry must have recorded no call.
  EXPECT_TRUE(registry.calls().empty());
}

// The reverse mismatch. With --insecure set there is no port hint, so the transport text is shown,
// and only its beginning is fixed here.
TEST_F(ChannelTest, PlaintextClientAgainstTlsRegistryCannotConnect) {
  RegistryProcess registry(dir_ / "registry", tls());
  const auto result = pull(registry.address(), true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(shown(result.error())
                  .starts_with("could not connect to the server at " + registry.address() +
                               ": connection error: desc = \"transport: "))
      << shown(result.error());
}

TEST_F(ChannelTest, TlsAgainstAnUntrustedCertificateIsAHandshakeFailure) {
  // Trust is moved to a second CA before the client is made, while the registry keeps a
  // certificate from the first. The chain then cannot be verified, although both certificates are
  // well formed. TearDown restores the variable.
  const TestCa other = makeTestCa(dir_ / "other-ca");
  ::setenv("SSL_CERT_FILE", other.caFile.c_str(), 1);
  RegistryProcess registry(dir_ / "registry", tls());
  const auto result = pull(registry.address(), false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "rpc error: code = Unavailable desc = connection error: desc = "
            "\"transport: authentication handshake failed: tls: certificate verify failed\"");
}

TEST_F(ChannelTest, TlsWithTheTestCaPullsByNameAndByAddress) {
  RegistryProcess registry(dir_ / "registry", tls());
  // The last argument lists what "a.b.c" depends on. A single Pull of it must bring "a.b.d" along,
  // which is why the second tessel is stored as well.
  storeTessel(registry.storeDir(), "a.b.c", "c.proto", "syntax = \"proto3\";\n", {"a.b.d"});
  storeTessel(registry.storeDir(), "a.b.d", "d.proto", "package a.b.d;\n");
  // The certificate names both, and the host part of the address is the name checked.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const auto result = pull(host + ":" + std::to_string(registry.port()), false);
    // Must be an ASSERT, because the lines below read the response through `result`.
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->proto_file().name(), "c.proto");
    EXPECT_EQ(result->proto_file().body(), "syntax = \"proto3\";\n");
    ASSERT_EQ(result->dependencies_size(), 1);
    // The dependency is stored under the dotted name "a.b.d" and comes back as a path with
    // slashes.
    EXPECT_EQ(result->dependencies(0).path(), "a/b/d");
    EXPECT_EQ(result->dependencies(0).proto_file().name(), "d.proto");
  }
}

TEST_F(ChannelTest, RegistryRefusalsPassUnchanged) {
  struct Case {
    RegistryOptions options;
    // `raw` is the full text with the status code, `shown` the line the user reads after check().
    std::string raw, shown;
  };
  // The last case has "desc = " inside the registry's own message. Text after the first separator
  // must survive whole, so the message may not be cut at a later one. Of these refusals only
  // Unauthenticated gets words added in front for the user.
  const Case cases[] = {
      {failing("Pull", "NotFound", "no such tessel"), "rpc error: code = NotFound desc = no such tessel",
       "no such tessel"},
      // Unavailable sent by the registry itself is no transport failure.
      {failing("*", "Unavailable", "registry in maintenance"),
       "rpc error: code = Unavailable desc = registry in maintenance", "registry in maintenance"},
      {requiringAuth(), "rpc error: code = Unauthenticated desc = missing token",
       "missing authentication token: missing token"},
      {failing("Pull", "PermissionDenied", "desc = nested: no"),
       "rpc error: code = PermissionDenied desc = desc = nested: no", "desc = nested: no"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // The running number gives each registry a directory of its own, so nothing stored or recorded
    // by one case is seen by the next.
    RegistryProcess registry(dir_ / ("registry" + std::to_string(n++)), c.options);
    const auto result = pull(registry.address(), true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.raw);
    EXPECT_EQ(shown(result.error()), c.shown);
  }
}

TEST_F(ChannelTest, MetadataTravelsWithLowerCaseKeys) {
  RegistryProcess registry(dir_ / "registry", requiringAuth());
  storeTessel(registry.storeDir(), "a.b.c", "c.proto", "x");
  // One key is written in capitals on purpose: HTTP/2 allows only lower-case field names, so the
  // channel has to convert it.
  const RequestContext auth{{{"authorization", "bearer tok.en"}, {"SELECTEDROLE", "dev-2210"}}};
  // An ASSERT, because calls[0] below is taken to be this accepted call.
  ASSERT_TRUE(pull(registry.address(), true, auth));
  EXPECT_FALSE(pull(registry.address(), true, {}));  // refused: no token

  const auto calls = registry.calls();
  // The refused call is recorded too. It arrives second, and its record shows that no token was
  // left over from the first call.
  ASSERT_EQ(calls.size(), 2u);
  // Each key maps to a list of values, since metadata may carry the same key more than once.
  EXPECT_EQ(calls[0].metadata.at("authorization"), std::vector<std::string>{"bearer tok.en"});
  EXPECT_EQ(calls[0].metadata.at("selectedrole"), std::vector<std::string>{"dev-2210"});
  EXPECT_FALSE(calls[0].metadata.contains("SELECTEDROLE"));
  EXPECT_EQ(calls[0].requestAs<PullRequest>().tessel_name().value(), "a.b.c");
  EXPECT_FALSE(calls[1].metadata.contains("authorization"));
}

TEST_F(ChannelTest, MetadataHttp2CannotCarryIsAnErrorNotACrash) {
  RegistryProcess registry(dir_ / "registry");
  // One context has a line break in a value, the other a space in a key. Neither can be sent as an
  // HTTP/2 header.
  for (const RequestContext& bad :
       {RequestContext{{{"authorization", "bearer a\nb"}}}, RequestContext{{{"bad key", "x"}}}}) {
    const auto result = pull(registry.address(), true, bad);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("rpc error: code = Internal desc = invalid call metadata"))
        << result.error().text();
  }
  // Both calls end on the client's side, so the registry sees nothing.
  EXPECT_TRUE(registry.calls().empty());
}

TEST_F(ChannelTest, AnUnparsableTargetFailsAtGetClient) {
  // In turn: no text at all, a bracket that is never closed, characters after the closing bracket
  // that are no port, and a port without a host. In contrast to a closed port, these fail before
  // any call is made.
  for (const std::string address : {"", "[::1", "[::1]x", ":443"}) {
    SCOPED_TRACE(address);
    options().address = address;
    options().insecure = true;
    const auto client = getClient();
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().starts_with("error connecting to remote: ")) << client.error();
  }
}

// gRPC logs the failed handshake on standard error unless told not to; the
// channel must keep it quiet from the first channel on.
TEST_F(ChannelTest, TheLibraryWritesNothingToStandardError) {
  RegistryProcess registry(dir_ / "registry");
  const std::string captured = (dir_ / "stderr.txt").string();
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Keeps the real standard error so it can be put back. The redirection works on descriptor 2
  // itself, so it also catches output that does not go through the C++ streams.
  const int saved = ::dup(2);
  ::dup2(file, 2);
  // The results are only stored for now. An ASSERT here could leave the test with descriptor 2
  // still pointing at the file.
  const auto refused = pull(registry.address(), false);                                 // TLS against plaintext
  const auto closed = pull("127.0.0.1:" + std::to_string(unusedLoopbackPort()), true);  // nothing listening
  // The wait must come before descriptor 2 is restored, or late lines would miss the file and the
  // test would pass wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the library's threads log late
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  // Both calls must really have failed, otherwise an empty file would prove nothing.
  EXPECT_FALSE(refused);
  EXPECT_FALSE(closed);
  EXPECT_EQ(readText(captured), "");
}

TEST(CallErrorText, NamesEveryStatusCode) {
  // The position in the array is the numeric gRPC status code, so the order must not change:
  // names[14] is "Unavailable".
  const char* names[] = {"OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
                         "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
                         "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
                         "DataLoss", "Unauthenticated"};
  // With the origin Peer the message is passed on as it is for every code. Even 14 gives
  // "Unavailable desc = m", without the connection error wording used for transport failures.
  for (int code = 0; code <= 16; ++code) {
    EXPECT_EQ(callErrorText(code, "m", FailureOrigin::Peer),
              std::string("rpc error: code = ") + names[code] + " desc = m");
  }
  // 17 is the first number past the known codes and is shown as a number.
  EXPECT_EQ(callErrorText(17, "m", FailureOrigin::Peer), "rpc error: code = Code(17) desc = m");
}

// Library texts that loopback cannot produce, reworded into the transport form.
TEST(CallErrorText, RewordsTransportFailures) {
  // Each pair holds the library's text and the wording wanted from it. The address loses its
  // "ipv4:" or "ipv6:" tag, and the reason after it is put in lower case. A refused connection
  // becomes "error while dialing", a failed handshake loses address and error number, and other
  // reasons keep the address in "connection to ... failed". In the last pair the inner quotes are
  // escaped, because the whole text is itself placed in quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"DNS resolution failed for nonexistent.invalid:443: C-ares status is not ARES_SUCCESS qtype=AAAA "
       "name=nonexistent.invalid is_balancer=0: Domain name not found",
       "transport: error while resolving nonexistent.invalid:443: domain name not found"},
      {"failed to connect to all addresses; last error: UNKNOWN: ipv6:[::1]:9000: Failed to connect to remote "
       "host: Connection refused",
       "transport: error while dialing [::1]:9000: connection refused"},
      {"failed to connect to all addresses; last error: UNKNOWN: ipv4:10.0.0.1:443: Ssl handshake failed: "
       "SSL_ERROR_SSL: error:0A000086:SSL routines::certificate verify failed",
       "transport: authentication handshake failed: tls: certificate verify failed"},
      {"failed to connect to all addresses; last error: UNAVAILABLE: ipv4:10.0.0.1:443: Socket closed",
       "transport: connection to 10.0.0.1:443 failed: socket closed"},
      {"Connection reset by peer \"x\"", "transport: connection reset by peer \\\"x\\\""},
  };
  for (const auto& [library, transport] : cases) {
    // 14 is Unavailable, the code that gets the connection error wording when the failure arose on
    // this side.
    EXPECT_EQ(callErrorText(14, library, FailureOrigin::Transport),
              "rpc error: code = Unavailable desc = connection error: desc = \"" + transport + "\"");
  }
  // Other codes made up on this side are no connection failures.
  EXPECT_EQ(callErrorText(13, "Failed to parse response", FailureOrigin::Transport),
            "rpc error: code = Internal desc = Failed to parse response");
}

// Through a proxy the library's addresses are the proxy's; the text names the
// proxy (never its credentials) and words its refusals as the HTTP client does.
TEST(CallErrorText, NamesTheProxyOfAChannelThroughOne) {
  // Credentials are supplied so that the exact comparisons below would show them if they got into
  // a text.
  const tesselctl::net::proxy::Proxy via{"http://proxy.corp:3128", "http://proxy.corp:3128",
                                         tesselctl::net::proxy::Credentials{"agent", "s3cret"}};
  // The numeric address in the library's text is the proxy's and is left out, since the prefix
  // already names the proxy. So a refused connection reads "could not connect to the proxy" here,
  // where the direct case says "error while dialing". Response code 407 means the proxy wants
  // authentication, and the text says so.
  const std::pair<std::string, std::string> cases[] = {
      {"DNS resolution failed for proxy.corp:3128: C-ares status is not ARES_SUCCESS qtype=A name=proxy.corp "
       "is_balancer=0: Domain name not found",
       "error while resolving proxy.corp:3128: domain name not found"},
      {"failed to connect to all addresses; last error: UNKNOWN: ipv4:10.0.0.8:3128: Failed to connect to remote "
       "host: Connection refused",
       "could not connect to the proxy: connection refused"},
      {"failed to connect to all addresses; last error: UNKNOWN: ipv4:10.0.0.8:3128: HTTP proxy returned response "
       "code 407",
       "CONNECT tunnel failed, response 407 (the proxy did not accept the credentials)"},
      {"failed to connect to all addresses; last error: UNKNOWN: ipv4:10.0.0.8:3128: Ssl handshake failed: "
       "SSL_ERROR_SSL: error:0A000086:SSL routines::certificate verify failed",
       "authentication handshake failed: tls: certificate verify failed"},
  };
  for (const auto& [library, transport] : cases) {
    EXPECT_EQ(callErrorText(14, library, FailureOrigin::Transport, via),
              "rpc error: code = Unavailable desc = connection error: desc = \"transport: through proxy "
              "http://proxy.corp:3128: " +
                  transport + "\"");
  }
}

// The line the user reads is decided on the failure's fields: where it
// failed, the address and --insecure; the words of the messages play no part
// (a registry message that speaks of a connection error is the registry's).
TEST(PrettyRPCErrMsg, DecidesOnWhereTheCallFailed) {
  using Where = CallFailure::Where;
  const std::string handshake = "transport: authentication handshake failed: tls: wrong version number";
  const std::string resolving = "transport: error while resolving tls.example:9000: domain name not found";
  struct Case {
    Where where;
    int code;
    std::string message, address;
    bool insecure;
    std::string shown;
  };
  // The first row meets all conditions for the hint: a TLS failure, --insecure off and an address
  // not ending in "443". Each later row with the long text breaks one of them: ":8443" ends in
  // "443", another has --insecure on, and the name lookup failed in the connection instead of in
  // TLS. The Server rows show that code 14 and the words "connection error" do not count when the
  // registry sent them, while code 16 from the registry gets the token prefix.
  const Case cases[] = {
      {Where::Tls, 14, handshake, "reg.example:9000", false,
       "could not connect to the server at reg.example:9000: " + kPortHint},
      // An address shorter than "443" does not end in it.
      {Where::Tls, 14, handshake, "43", false, "could not connect to the server at 43: " + kPortHint},
      {Where::Tls, 14, handshake, "reg.example:8443", false,
       "could not connect to the server at reg.example:8443: connection error: desc = \"" + handshake + "\""},
      {Where::Tls, 14, handshake, "reg.example:9000", true,
       "could not connect to the server at reg.example:9000: connection error: desc = \"" + handshake + "\""},
      {Where::Connection, 14, resolving, "tls.example:9000", false,
       "could not connect to the server at tls.example:9000: connection error: desc = \"" + resolving + "\""},
      {Where::Server, 14, "connection error: the store is down", "reg.example:9000", false,
       "connection error: the store is down"},
      {Where::Server, 16, "missing token", "reg.example:443", false, "missing authentication token: missing token"},
      {Where::Client, 13, "invalid call metadata key \"a b\"", "reg.example:443", false,
       "invalid call metadata key \"a b\""},
  };
  // This test does not use the ChannelTest fixture, so it has to save and restore the global
  // options itself.
  const Options saved = options();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " at " + c.address);
    // The address and --insecure are not part of the failure passed in, so they must be set before
    // each call.
    options().address = c.address;
    options().insecure = c.insecure;
    const CallFailure failure{c.where, c.code, c.message, std::nullopt};
    EXPECT_EQ(prettyRPCErrMsg(failure), c.shown);
    // check() must end with exactly the text prettyRPCErrMsg returns. If it came back without
    // throwing, the ADD_FAILURE behind it would report that, and the remaining rows would still
    // run.
    try {
      check(failure);
      ADD_FAILURE() << "check returned";
    } catch (const FatalError& fatal) {
      EXPECT_EQ(std::string(fatal.what()), c.shown);
    }
  }
  options() = saved;
}

}  // namespace
