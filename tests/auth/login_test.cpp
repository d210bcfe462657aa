// The browser login without a browser: BROWSER is a script that only notes
// the URL it was given, and the test plays the browser's part against the
// real callback server, with the fake provider's key set and token endpoint.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "auth/cache.hpp"
#include "auth/domain.hpp"
#include "auth/jwks.hpp"
#include "auth/login.hpp"
#include "auth/login_values.hpp"
#include "authentication_fixture.hpp"
#include "loopback_port.hpp"
#include "net/url.hpp"

using namespace tesselctl::auth;
using namespace tesselctl::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRealm = "OMBRA";
constexpr const char* kClient = "ombra-tessel-cli";

// Holds a loopback port for the test's life.
class TakenPort {
 public:
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Whether a new login could listen on `port` (as it does, with SO_REUSEADDR,
// which connections closed moments ago in TIME_WAIT do not hinder).
bool portIsFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::size_t threadCount() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The thread count once it has stopped changing: the fake provider's server
// starts its worker threads after it begins to accept.
std::size_t settledThreadCount() {
  std::size_t last = threadCount();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t now = threadCount();
    if (now == last) {
      return now;
    }
    last = now;
  }
  return last;
}

std::string queryOf(const std::string& url) {
  const auto q = url.find('?');
  return q == std::string::npos ? "" : url.substr(q + 1);
}

class Login : public AuthenticationTest {
 protected:
  void SetUp() override {
    AuthenticationTest::SetUp();
    useBrowser(dir_ / "browser", "#!/bin/sh\nprintf '%s' \"$1\" > '" + (dir_ / "url.tmp").string() + "' && mv '" +
                                     (dir_ / "url.tmp").string() + "' '" + (dir_ / "url").string() + "'\n");
  }

  LoginInputs inputs(Flow flow = Flow::ImplicitFlow) const {
    LoginInputs in;
    in.keycloakAuthURL = authorizationEndpoint(provider_.domain(), kRealm);
    in.keycloakDomain = provider_.domain();
    in.realm = kRealm;
    in.flow = flow;
    in.name = kClient;
    in.ports = {unusedLoopbackPort()};
    in.scopes = {"profile", "openid"};
    in.jwks = *parseKeySet(keySet({key_.jwk("k1")}));
    in.hash = "h1";
    in.timeout = std::chrono::seconds(30);
    return in;
  }

  // Starts the login on a thread of its own, its standard output captured.
  void start(LoginInputs in) {
    ::testing::internal::CaptureStdout();
    thread_ = std::thread([this, in = std::move(in)] { result_ = browserLogin(in); });
  }

  // Waits for the login's end; gives the result and what it printed.
  std::expected<Response, std::string> finish() {
    thread_.join();
    printed_ = ::testing::internal::GetCapturedStdout();
    return *result_;
  }

  // The URL the browser was sent to.
  std::string browserURL() const {
    for (int i = 0; i < 2000 && !fs::exists(dir_ / "url"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return readText(dir_ / "url");
  }

  std::string param(const std::string& url, const std::string& key) const {
    return tesselctl::net::url::firstQueryValue(queryOf(url), key).value_or("<none>");
  }

  int callbackPort(const std::string& url) const {
    const std::string redirect = param(url, "redirect_uri");
    return std::stoi(redirect.substr(std::string("http://localhost:").size()));
  }

  // An ID token for `nonce`, valid for five minutes.
  std::string idToken(const std::string& nonce) const {
    return signedIdToken(nonce, R"(,"resource_access":{"kiv_prod_tessel_backend":{"roles":["admin"]}})");
  }

  // POSTs `body` to the callback as the page does.
  int post(int port, const std::string& body, const std::string& target = "/callback",
           const httplib::Headers& headers = {}) const {
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Post(target, headers, body, "application/json");
    return answer ? answer->status : -1;
  }

  TempDir dir_;
  std::thread thread_;
  std::optional<std::expected<Response, std::string>> result_;
  std::string printed_;
};

TEST_F(Login, ImplicitFlowTakesThePostedTokensVerifiesAndCachesThem) {
  const std::size_t threadsBefore = settledThreadCount();
  start(inputs());
  const std::string url = browserURL();

  // The authorization URL: the endpoint, "?", five unescaped pairs.
  const std::string endpoint = authorizationEndpoint(provider_.domain(), kRealm);
  ASSERT_TRUE(url.starts_with(endpoint + "?")) << url;
  const int port = callbackPort(url);
  const std::string nonce = param(url, "nonce");
  std::vector<std::string> pairs;
  const std::string query = queryOf(url);
  for (std::string_view rest = query; !rest.empty();) {
    const auto amp = rest.find('&');
    pairs.emplace_back(rest.substr(0, amp));
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
  }
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::string>{"client_id=ombra-tessel-cli", "nonce=" + nonce,
                                             "redirect_uri=http://localhost:" + std::to_string(port) + "/callback",
                                             "response_type=token+id_token", "scope=profile+openid"}));
  EXPECT_EQ(nonce.size(), 44u);
  EXPECT_TRUE(nonce.ends_with("="));

  // The page the browser gets, then what its script posts.
  httplib::Client browser("127.0.0.1", port);
  const auto page = browser.Get("/callback?x=1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("id=\"message\">one sec..."), std::string::npos);
  EXPECT_EQ(browser.Get("/other")->status, 404);

  const std::string id = idToken(nonce);
  EXPECT_EQ(post(port, R"({"access_token":"acc","id_token":")" + id +
                           R"(","session_state":"s","token_type":"bearer","expires_in":"300","extra":1})"),
            200);
  auto got = finish();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->AccessToken, "acc");
  EXPECT_EQ(got->IDToken, id);
  EXPECT_EQ(got->Scopes, (std::vector<std::string>{"profile", "openid"}));
  EXPECT_EQ(printed_, url + "\nGo to your browser for authentication.\n");

  // Cached under the login's key, owner-only.
  const CacheLookup cached = readCache("h1");
  ASSERT_TRUE(cached.response);
  EXPECT_EQ(*cached.response, *got);
  EXPECT_EQ(modeOf(home_ / ".config/ombra/cli-auth/h1"), 0600u);
  EXPECT_EQ(modeOf(home_ / ".config/ombra/cli-auth"), 0700u);

  // Nothing of the login is left: the port is free and its threads are gone.
  EXPECT_TRUE(portIsFree(port));
  EXPECT_EQ(threadCount(), threadsBefore);
}

TEST_F(Login, CodeFlowExchangesTheRefererCodeWithTheVerifier) {
  start(inputs(Flow::PKCECodeFlow));
  const std::string url = browserURL();
  const int port = callbackPort(url);
  const std::string nonce = param(url, "nonce");
  provider_.setTokenAnswer(200, R"({"access_token":"acc","expires_in":300,"refresh_expires_in":1800,)"
                                R"("refresh_token":"rt","token_type":"Bearer","id_token":")" +
                                    idToken(nonce) + R"(","session_state":"s","scope":"openid profile"})");
  EXPECT_EQ(param(url, "response_type"), "code");
  EXPECT_EQ(param(url, "code_challenge_method"), "S256");
  const std::string challenge = param(url, "code_challenge");
  EXPECT_EQ(challenge.size(), 43u);

  const std::string page = "http://localhost:" + std::to_string(port) + "/callback?session_state=s&code=c%2B1";
  EXPECT_EQ(post(port, "{}", "/callback?session_state=s&code=c%2B1", {{"Referer", page}}), 200);
  auto got = finish();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->RefreshToken, "rt");
  // The redirect URI is printed before the URL and the instruction.
  EXPECT_TRUE(printed_.starts_with("http://localhost:" + std::to_string(port) + "/callback\n" + url + "\n"))
      << printed_;

  // The exchange: a sorted form whose verifier matches the challenge sent.
  const auto log = provider_.requests();
  ASSERT_FALSE(log.empty());
  const LoggedRequest& exchange = log.back();
  EXPECT_EQ(exchange.method, "POST");
  EXPECT_EQ(exchange.contentType, "application/x-www-form-urlencoded");
  const std::string verifier = tesselctl::net::url::firstQueryValue(exchange.body, "code_verifier").value_or("");
  EXPECT_EQ(createChallenge(verifier), challenge);
  EXPECT_EQ(exchange.body, "client_id=ombra-tessel-cli&code=c%2B1&code_verifier=" + verifier +
                               "&grant_type=authorization_code&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                               std::to_string(port) + "%2Fcallback&response_type=id_token");
}

TEST_F(Login, CodeExchangeFailuresEndTheLogin) {
  const std::string unreachable = "https://127.0.0.1:" + std::to_string(unusedLoopbackPort());
  const struct {
    std::string domain;  // empty: the fake provider's
    std::string tokenAnswer;
    std::string error;          // the start of the login's error
    std::size_t announced = 0;  // above the answer's size: it breaks off after the status
  } cases[] = {
      {"", "<html>bad gateway</html>", "decoding token endpoint response failed: "},
      {"", R"({"error":"invalid_grant","error_description":"Code not valid"})",
       "keycloak returned with an error: Code not valid"},
      {unreachable, "", "token request failed: "},
      // The request reached the endpoint and its answer began: what failed is
      // reading that answer.
      {"", R"({"access_token":"eyJ)", "decoding token endpoint response failed: POST " + provider_.domain() + "/auth/",
       4096},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "url");
    if (c.announced > 0) {
      provider_.breakOffToken(c.tokenAnswer, c.announced);
    } else {
      provider_.setTokenAnswer(400, c.tokenAnswer);
    }
    LoginInputs in = inputs(Flow::PKCECodeFlow);
    if (!c.domain.empty()) {
      in.keycloakDomain = c.domain;
    }
    start(in);
    const int port = callbackPort(browserURL());
    post(port, "{}", "/callback?code=c",
         {{"Referer", "http://localhost:" + std::to_string(port) + "/callback?code=c"}});
    auto got = finish();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
  }
  EXPECT_FALSE(readCache("h1").response);
}

// A token answer cut short (a broken connection, a proxy's limit) must not
// print the part of a token it holds.
TEST_F(Login, AnswersCutInsideATokenShowNoPartOfIt) {
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ0ZXN0In0.c2lnbmF0dXJl";
  for (const Flow flow : {Flow::PKCECodeFlow, Flow::ImplicitFlow}) {
    fs::remove(dir_ / "url");
    provider_.setTokenAnswer(200, R"({"access_token":")" + token.substr(0, 30));
    start(inputs(flow));
    const int port = callbackPort(browserURL());
    const std::string referer = "http://localhost:" + std::to_string(port) + "/callback?code=c";
    post(port, flow == Flow::ImplicitFlow ? R"({"id_token":")" + token : "{}", "/callback", {{"Referer", referer}});
    auto got = finish();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(flow == Flow::ImplicitFlow ? "error decoding keycloak response: "
                                                                   : "decoding token endpoint response failed: "))
        << got.error();
    for (std::size_t i = 0; i + 4 <= token.size(); ++i) {
      EXPECT_EQ(got.error().find(token.substr(i, 4)), std::string::npos) << got.error();
    }
  }
}

TEST_F(Login, CallbackRefusalsEndTheLoginWithTheirMessage) {
  const struct {
    Flow flow;
    std::string body;
    httplib::Headers headers;
    std::string error;  // the start of the login's error
  } cases[] = {
      {Flow::ImplicitFlow, "not json", {}, "error decoding keycloak response: "},
      {Flow::ImplicitFlow, R"({"access_token":7})", {}, "error decoding keycloak response: "},
      {Flow::ImplicitFlow,
       R"({"error":"access_denied","error_description":"no%20way"})",
       {},
       "keycloak error: no%20way"},
      {Flow::ImplicitFlow,
       R"({"access_token":"a","id_token":"abc"})",
       {},
       "token contains an invalid number of segments"},
      {Flow::PKCECodeFlow, "{}", {{"Referer", "http://[::1"}}, "error decoding referer url: "},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "url");
    start(inputs(c.flow));
    const int port = callbackPort(browserURL());
    EXPECT_EQ(post(port, c.body, "/callback", c.headers), 200);
    auto got = finish();
    ASSERT_FALSE(got) << c.body;
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.body << " gave " << got.error();
    EXPECT_TRUE(portIsFree(port));
  }
  EXPECT_FALSE(readCache("h1").response);
}

TEST_F(Login, ImplicitAnswerForAnotherLoginFailsTheNonceCheck) {
  start(inputs());
  const int port = callbackPort(browserURL());
  post(port, R"({"access_token":"a","id_token":")" + idToken("someone-else") + R"(","expires_in":"300"})");
  auto got = finish();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "invalid nonce");
}

TEST_F(Login, TimeLimitStopsTheServer) {
  const std::size_t threadsBefore = settledThreadCount();
  LoginInputs in = inputs();
  in.timeout = std::chrono::milliseconds(300);
  in.dialog = Dialog::Disabled;
  const int port = in.ports.front();
  start(in);
  auto got = finish();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "timeout while authorizing");
  EXPECT_EQ(printed_, "");  // no dialog
  EXPECT_TRUE(portIsFree(port));
  EXPECT_EQ(threadCount(), threadsBefore);
}

TEST_F(Login, AnUnknownFlowSendsNoQueryAndIgnoresPosts) {
  LoginInputs in = inputs(static_cast<Flow>(7));
  in.timeout = std::chrono::milliseconds(500);
  start(in);
  const std::string url = browserURL();
  EXPECT_EQ(url, authorizationEndpoint(provider_.domain(), kRealm));
  EXPECT_EQ(post(in.ports.front(), R"({"error_description":"x"})"), 200);
  auto got = finish();
  EXPECT_EQ(got.error(), "timeout while authorizing");
}

TEST_F(Login, PortsAreTriedInOrder) {
  TakenPort first, second;
  LoginInputs in = inputs();
  const int free = in.ports.front();
  in.ports = {first.port(), free};
  in.timeout = std::chrono::milliseconds(200);
  start(in);
  EXPECT_EQ(callbackPort(browserURL()), free);
  finish();

  in.ports = {first.port(), second.port()};
  start(in);
  auto got = finish();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "listen tcp 127.0.0.1:" + std::to_string(second.port()) + ": bind: address already in use");

  in.ports = {};
  fs::remove(dir_ / "url");
  start(in);
  got = finish();
  EXPECT_EQ(got.error(), "no port provided");
  EXPECT_EQ(printed_, "");
  EXPECT_FALSE(fs::exists(dir_ / "url")) << "the browser was started";
}

TEST_F(Login, ABrowserThatCannotStartEndsTheLoginAndFreesThePort) {
  ::setenv("BROWSER", (dir_ / "no-such-browser").c_str(), 1);
  LoginInputs in = inputs();
  const int port = in.ports.front();
  start(in);
  auto got = finish();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("failed to open authentication URL:\n")) << got.error();
  EXPECT_NE(got.error().find("BROWSER"), std::string::npos) << got.error();
  EXPECT_TRUE(portIsFree(port));
}

// After the first result, further POSTs and a flood of connections (idle,
// half a request, whole requests) neither change the result nor hold up the
// end of the login.
TEST_F(Login, LaterPostsAndAFloodOfConnectionsDoNotHoldUpTheEnd) {
  const std::size_t threadsBefore = settledThreadCount();
  start(inputs());
  const std::string url = browserURL();
  const int port = callbackPort(url);

  std::vector<int> sockets;
  for (int i = 0; i < 60; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string partial = i % 3 == 0   ? ""
                                  : i % 3 == 1 ? "POST /callback HTTP/1.1\r\nHost: x\r\n"
                                               : "GET /callback HTTP/1.1\r\nHost: x\r\n\r\n";
      (void)::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    }
    sockets.push_back(fd);
  }
  std::vector<std::thread> posters;
  const std::string good =
      R"({"access_token":"first","id_token":")" + idToken(param(url, "nonce")) + R"(","expires_in":"300"})";
  post(port, good);
  for (int i = 0; i < 8; ++i) {
    posters.emplace_back([&, i] { post(port, i % 2 ? good : R"({"error_description":"late"})"); });
  }
  auto got = finish();
  for (auto& t : posters) {
    t.join();
  }
  for (const int fd : sockets) {
    ::close(fd);
  }
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->AccessToken, "first");
  EXPECT_TRUE(portIsFree(port));
  EXPECT_EQ(threadCount(), threadsBefore);
}

TEST(LoginValues, NonceVerifierAndChallengeHaveTheirForms) {
  const auto urlSafe = [](const std::string& s) {
    return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
  };
  const auto nonce = generateNonce();
  ASSERT_TRUE(nonce);
  EXPECT_EQ(nonce->size(), 44u);
  EXPECT_EQ(nonce->back(), '=');
  EXPECT_TRUE(urlSafe(nonce->substr(0, 43)));
  EXPECT_NE(*nonce, *generateNonce());
  const auto verifier = createVerifier();
  ASSERT_TRUE(verifier);
  EXPECT_EQ(verifier->size(), 43u);
  EXPECT_TRUE(urlSafe(*verifier));
  // RFC 7636, appendix B.
  EXPECT_EQ(createChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(LoginValues, URLParamsAreAppendedUnescaped) {
  EXPECT_EQ(setURLParams("https://h/auth", {}), "https://h/auth");
  EXPECT_EQ(setURLParams("https://h/auth", {{"a", "x+y"}, {"b", "http://l:1/c"}}),
            "https://h/auth?a=x+y&b=http://l:1/c");
}

}  // namespace
