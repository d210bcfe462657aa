// The device login against the test identity provider (a real HTTPS server
// on loopback, as its own process): what is asked for and printed, the
// polling rules, the user's answers and the verification of what arrives.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <sstream>

#include "auth/cache.hpp"
#include "auth/device_login.hpp"
#include "auth/jwks.hpp"
#include "loopback_port.hpp"
#include "provider_process.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"
#include "test_keys.hpp"

using namespace tesselctl::auth;
using namespace std::chrono_literals;
namespace testing_ = tesselctl::testing;

namespace {

// The order counts: the request has to carry these joined by one space, "profile openid", and the
// returned token set has to list them in the same order.
const std::vector<std::string> kScopes{"profile", "openid"};

// Gives each test its own directory, CA and environment. A test calls start() first, then
// inputs(), since both inputs() and polls() dereference provider_; the pauses the login asks for
// collect in waits_.
class DeviceLogin : public ::testing::Test {
 protected:
  // Runs after the members are built, so dir_ and ca_ already exist. Both variables replace
  // existing values for the whole process: HOME keeps the user's own files out of the test, and
  // SSL_CERT_FILE makes the client accept certificates issued by the test CA.
  void SetUp() override {
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("SSL_CERT_FILE", ca_.caFile.c_str(), 1);
  }

  // Overwrites any certificate paths in the options with those of the fixture's CA, so callers set
  // just the behaviour they test. A provider still running from an earlier call is destroyed by
  // emplace.
  void start(testing_::ProviderOptions options = {}) {
    options.certFile = ca_.certFile;
    options.keyFile = ca_.keyFile;
    provider_.emplace(dir_ / "provider", std::move(options));
  }

  // Fetches the realm's key set from the running provider, which makes that fetch the first entry
  // in its request log. A failed fetch is recorded as a test failure but does not stop the test;
  // the login then goes on with an empty key set.
  DeviceLoginInputs inputs() {
    auto jwks = getKeycloakJwks(provider_->domain(), "test");
    EXPECT_TRUE(jwks) << jwks.error();
    DeviceLoginInputs in{.keycloakDomain = provider_->domain(),
                         .realm = "test",
                         .name = "ombra-tessel-cli",
                         .scopes = kScopes,
                         .jwks = jwks ? *jwks : KeySet{},
                         .hash = "device-test"};
    // Records the wait and returns at once, so a login that would pause for 18 seconds in all
    // finishes without sleeping. The lambda holds this, so the inputs must not outlive the
    // fixture.
    in.pause = [this](std::chrono::milliseconds wait) { waits_.push_back(wait); };
    return in;
  }

  // Picks the token requests out of the log in the order they arrived. The key set request and the
  // device request, whose path ends in "/auth/device", do not match.
  std::vector<testing_::ProviderRequest> polls() const {
    std::vector<testing_::ProviderRequest> found;
    for (auto& request : provider_->requests()) {
      if (request.path.ends_with("/token")) found.push_back(request);
    }
    return found;
  }

  // Members are built in this order and destroyed in reverse: ca_ needs dir_ to exist, and
  // provider_ has to go before the directory it was given.
  testing_::TempDir dir_;
  testing_::TestCa ca_ = testing_::makeTestCa(dir_ / "ca");
  std::optional<testing_::ProviderProcess> provider_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Computes the S256 challenge from a verifier: base64url over the raw digest bytes, not over their
// hex form. SHA-256 fills 32 bytes of the buffer, and length keeps the rest of it out of the
// result.
std::string sha256Base64Url(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return testing_::b64url(std::string(reinterpret_cast<const char*>(digest), length));
}

// The whole exchange: the request, the printed instructions, the polls at
// the provider's interval (slowed by five seconds at slow_down), the PKCE
// pair, and the set that arrives verified, without a nonce, and in the cache.
TEST_F(DeviceLogin, AsksPrintsPollsAndCachesTheVerifiedSet) {
  testing_::ProviderOptions options;
  options.deviceInterval = 2s;
  options.deviceAnswers = {"pending", "slow_down", "pending", "approve"};
  start(options);
  std::ostringstream out;
  auto tokens = deviceLogin(inputs(), out);
  ASSERT_TRUE(tokens) << tokens.error();
  // A pause comes before each poll, the first one included. Polls one and two wait 2s; the second
  // is answered "slow_down", so the interval becomes 2 + 5 = 7s and stays there for polls three
  // and four.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{2s, 2s, 7s, 7s}));

  const auto requests = provider_->requests();
  ASSERT_GE(requests.size(), 2u);
  const auto& ask = requests.at(1);  // after the key set of inputs()
  EXPECT_EQ(ask.method, "POST");
  EXPECT_EQ(ask.path, "/auth/realms/test/protocol/openid-connect/auth/device");
  EXPECT_EQ(ask.form.at("client_id"), "ombra-tessel-cli");
  EXPECT_EQ(ask.form.at("scope"), "profile openid");
  EXPECT_EQ(ask.form.at("code_challenge_method"), "S256");
  EXPECT_FALSE(ask.form.contains("nonce"));

  const auto tokenPolls = polls();
  ASSERT_EQ(tokenPolls.size(), 4u);
  // The challenge goes out with the first request and the verifier follows with the polls, so
  // hashing the verifier must give the challenge. The size check above guards the access to the
  // first poll.
  const std::string verifier = tokenPolls[0].form.at("code_verifier");
  EXPECT_EQ(sha256Base64Url(verifier), ask.form.at("code_challenge"));
  for (const auto& poll : tokenPolls) {
    EXPECT_EQ(poll.form.at("grant_type"), "urn:ietf:params:oauth:grant-type:device_code");
    EXPECT_EQ(poll.form.at("client_id"), "ombra-tessel-cli");
    EXPECT_EQ(poll.form.at("code_verifier"), verifier);
    EXPECT_EQ(poll.form.at("device_code"), tokenPolls[0].form.at("device_code"));
  }

  // What the user is told: the page, the code, and the page with the code.
  const std::string page = "https://localhost:" + std::to_string(provider_->port()) + "/auth/realms/test/device";
  const std::string printed = out.str();
  // The provider picks the code, so it is cut from the output: 15 is the length of "enter the code
  // " and the code has nine characters. Comparing the whole text afterwards also catches a code of
  // another length or one that differs between the two lines.
  const auto codeAt = printed.find("enter the code ") + 15;
  const std::string code = printed.substr(codeAt, 9);
  EXPECT_EQ(printed, "To log in, open " + page + " in a web browser on any device and enter the code " + code +
                         "\nor open " + page + "?user_code=" + code + "\nWaiting for the login to be approved...\n");
  // The access token must not reach the terminal.
  EXPECT_EQ(printed.find(tokens->AccessToken), std::string::npos);

  EXPECT_FALSE(tokens->RefreshToken.empty());
  EXPECT_FALSE(tokens->Claims->contains("nonce"));
  EXPECT_EQ(tokens->Claims->at("preferred_username"), tesselctl::json::Value("tester"));
  EXPECT_EQ(tokens->Scopes, kScopes);
  const CacheLookup cached = readCache("device-test");
  ASSERT_TRUE(cached.response);
  EXPECT_TRUE(cached.usable);
  EXPECT_EQ(*cached.response, *tokens);
}

// How each way of not getting a login ends, and that nothing is cached.
TEST_F(DeviceLogin, RefusalsEndTheWaitWithTheirMessage) {
  // clientId is the client the provider knows, while inputs() sends "ombra-tessel-cli" in every
  // case; setting another one here is what provokes the refusal. nonce is put into the ID token by
  // the provider.
  const struct {
    std::vector<std::string> answers;
    std::optional<std::string> nonce;
    std::string clientId;
    std::string error;
  } cases[] = {
      {{"pending", "deny"}, {}, "ombra-tessel-cli", "the login was denied at the identity provider"},
      {{"pending", "expire"},
       {},
       "ombra-tessel-cli",
       "the code expired before the login was approved; run the command again for a new one"},
      // No nonce was sent: an ID token that carries one is not ours.
      {{"approve"}, "n-1", "ombra-tessel-cli", "invalid nonce"},
      {{"approve"},
       {},
       "another-client",
       "the identity provider refused the device login: Invalid client or Invalid client credentials"},
  };
  for (const auto& c : cases) {
    testing_::ProviderOptions options;
    options.deviceAnswers = c.answers;
    options.deviceNonce = c.nonce;
    options.clientId = c.clientId;
    start(options);
    std::ostringstream out;
    auto got = deviceLogin(inputs(), out);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
    // Matters most for the nonce case: there the provider approves and hands out tokens, and the
    // failed verification must still keep them out of the cache.
    EXPECT_FALSE(readCache("device-test").response) << c.error;
    provider_.reset();
  }
}

// The code's own lifetime ends the wait even when the provider keeps saying
// "pending": no poll after expires_in.
TEST_F(DeviceLogin, StopsPollingWhenTheCodeExpires) {
  testing_::ProviderOptions options;
  options.deviceAnswers = {"pending"};
  options.deviceLifetime = 3s;
  options.deviceInterval = 1s;
  start(options);
  DeviceLoginInputs in = inputs();
  // Each pause takes the whole of the code's lifetime that is left.
  in.pause = [this](std::chrono::milliseconds wait) {
    waits_.push_back(wait);
    std::this_thread::sleep_for(wait);
  };
  // The client's own minimum outweighs the provider's 1s, so the next poll would be due after 5s.
  // That is beyond the 3s lifetime, so the wait is cut to what is left and the login ends without
  // polling. The pause has to sleep for real here, because the lifetime runs on a real clock.
  in.shortestInterval = 5s;
  std::ostringstream out;
  auto got = deviceLogin(in, out);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the code expired before the login was approved; run the command again for a new one");
  EXPECT_EQ(polls().size(), 0u);
  ASSERT_EQ(waits_.size(), 1u);
  // An upper bound rather than an exact value, since part of the lifetime may pass between the
  // answer and the pause.
  EXPECT_LE(waits_[0], 3s);
}

TEST_F(DeviceLogin, AProviderOutOfReachIsReported) {
  // Built by hand because inputs() would ask provider_ for its keys, and this test starts none.
  // The port varies from run to run, so the error is compared by its beginning.
  DeviceLoginInputs in{.keycloakDomain = "https://127.0.0.1:" + std::to_string(testing_::unusedLoopbackPort()),
                       .realm = "test",
                       .name = "ombra-tessel-cli",
                       .scopes = kScopes,
                       .jwks = {},
                       .hash = "device-test"};
  std::ostringstream out;
  auto got = deviceLogin(in, out);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("device authorization request failed: POST https://127.0.0.1:")) << got.error();
  EXPECT_EQ(out.str(), "");
}

TEST(DeviceAuthorizationAnswer, IsReadStrictly) {
  // The members every valid answer needs except expires_in, without braces, so that each case can
  // append its own fields and close the object.
  const std::string base = R"("device_code":"d","user_code":"U-1","verification_uri":"https://p/device")";
  const struct {
    std::string body;
    std::string error;  // empty: read
  } cases[] = {
      {"{" + base + R"(,"expires_in":600})", ""},
      {"{" + base + R"(,"expires_in":600,"interval":0,"verification_uri_complete":"https://p/device?c=U-1"})", ""},
      {R"({"user_code":"U","verification_uri":"v","expires_in":1})", "device_code is missing or not a text"},
      {R"({"device_code":"d","user_code":7,"verification_uri":"v","expires_in":1})",
       "user_code is missing or not a text"},
      {"{" + base + "}", "expires_in is missing"},
      {"{" + base + R"(,"expires_in":0})", "expires_in is not a whole number of seconds from 1 to 86400"},
      {"{" + base + R"(,"expires_in":1.5})", "expires_in is not a whole number of seconds from 1 to 86400"},
      {"{" + base + R"(,"expires_in":60,"interval":-1})", "interval is not a whole number of seconds from 0 to 86400"},
      {"{" + base + R"(,"expires_in":60,"verification_uri_complete":1})", "verification_uri_complete is not a text"},
      {"[]", "the answer is a JSON array, not an object"},
  };
  for (const auto& c : cases) {
    auto got = decodeDeviceAuthorization(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.body << ": " << got.error();
      EXPECT_EQ(got->deviceCode, "d");
      EXPECT_EQ(got->userCode, "U-1");
      EXPECT_EQ(got->expiresIn, 600s);
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // Without an interval the client waits five seconds (RFC 8628); the
  // complete page is optional.
  auto plain = decodeDeviceAuthorization("{" + base + R"(,"expires_in":600})");
  EXPECT_EQ(plain->interval, 5s);
  EXPECT_FALSE(plain->verificationURIComplete);
  auto full =
      decodeDeviceAuthorization("{" + base + R"(,"expires_in":600,"interval":0,"verification_uri_complete":"c"})");
  // An explicit 0 is kept and not replaced by the default of five seconds that a missing interval
  // gets.
  EXPECT_EQ(full->interval, 0s);
  EXPECT_EQ(full->verificationURIComplete, "c");
}

}  // namespace
