// The test identity provider and both browsers, each as a real process: the
// provider on a free loopback port with TLS from a CA made for the test, its
// tokens checked with the program's own verifier, the browsers against a
// callback server on 127.0.0.1.
#include <algorithm>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "auth/callback.hpp"
#include "auth/jwks.hpp"
#include "auth/jwt.hpp"
#include "process.hpp"
#include "provider_process.hpp"
#include "raw_http.hpp"
#include "serving_thread.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"

namespace {

namespace fs = std::filesystem;
namespace auth = tesselctl::auth;
using tesselctl::json::Value;
using namespace tesselctl::testing;

constexpr const char* kClient = "ombra-tessel-cli";
// Nothing in the tests listens on this port. authorize() reads the Location of the 302 instead of
// following it, so the address only has to be the same text in the authorization request and in
// exchange().
constexpr const char* kRedirect = "http://localhost:58632/callback";
// Shaped like the program's nonce: base64url with its "=" fill, sent unescaped.
constexpr const char* kNonce = "q0cU3ZcLfOcS3rxV0dX5VvVxqg4Pyn1m2yb2n2a7XQc=";
// The verifier and S256 challenge of the PKCE standard's worked example.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

using Pairs = std::map<std::string, std::string>;

// "k=v&k=v" as the program writes it: nothing escaped.
std::string joinQuery(const Pairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // The separator hangs on whether anything was written yet, so {a:1, b:2} gives "a=1&b=2" and
    // an empty map gives "". The map sorts by key, so parameters go out in alphabetical order,
    // whatever order they were listed in.
    out += (out.empty() ? "" : "&") + key + "=" + value;
  }
  return out;
}

// Splits "k=v&k=v" at "&" and each piece at its first "=", decoding nothing.
Pairs splitPairs(std::string_view text) {
  // An empty text gives an empty map, since the first getline already fails. When a key is
  // repeated, its last value stays.
  Pairs pairs;
  std::istringstream pieces{std::string(text)};
  for (std::string piece; std::getline(pieces, piece, '&');) {
    // Only the first "=" separates, so a value may hold more of them: "nonce=abc=" gives the key
    // "nonce" and the value "abc=". In a piece without "=", equals is npos, and substr(0, npos)
    // makes the whole piece the key.
    const size_t equals = piece.find('=');
    pairs[piece.substr(0, equals)] = equals == std::string::npos ? "" : piece.substr(equals + 1);
  }
  return pairs;
}

// The "+" stands for a blank already in its query form, because joinQuery() escapes nothing. A
// literal blank here would go into the request line as it is and break it.
Pairs implicitQuery(const std::string& redirect = kRedirect) {
  return {{"response_type", "token+id_token"},
          {"client_id", kClient},
          {"scope", "profile+openid"},
          {"redirect_uri", redirect},
          {"nonce", kNonce}};
}

Pairs codeQuery(const std::string& redirect = kRedirect) {
  // Builds on the implicit query so that client, scope, nonce and redirect address are the same in
  // both flows. Only the response type changes, and the challenge that matches kVerifier is added.
  Pairs query = implicitQuery(redirect);
  query["response_type"] = "code";
  query["code_challenge"] = kChallenge;
  query["code_challenge_method"] = "S256";
  return query;
}

// The roles of the backend client in a token's claims; nullopt without "resource_access".
std::optional<Value> rolesIn(const auth::ClaimMap& claims) {
  const auto access = claims.find("resource_access");
  if (access == claims.end()) {
    return std::nullopt;
  }
  const Value* client = access->second.find("kiv_prod_tessel_backend");
  // A claim that is there but lacks the client or its role list gives a default Value, not
  // nullopt. So a test that expects no claim at all can't pass on a half-filled one.
  return client != nullptr && client->find("roles") != nullptr ? std::optional(*client->find("roles")) : Value{};
}

Value textArray(const std::vector<std::string>& items) {
  Value::Array array;
  for (const auto& item : items) array.emplace_back(item);
  return Value(array);
}

// The pids of running processes whose command line names `path`.
std::vector<std::string> processesNaming(const fs::path& path) {
  std::vector<std::string> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // /proc also holds entries such as "self" and "meminfo"; only the all-digit names are
    // processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments in cmdline are separated by NUL bytes, so the path can only match inside a
    // single argument. The match is on a substring, so a process given a file below the path
    // counts as well.
    const std::string cmdline = readText(entry.path() / "cmdline");
    if (cmdline.find(path.string()) != std::string::npos) pids.push_back(name);
  }
  return pids;
}

double number(const auth::ClaimMap& claims, const std::string& name) {
  // at() throws when the claim is missing, which fails the test. A claim that isn't a number gives
  // -1, so the difference of two such claims is 0 and can't pass for a lifetime of 300.
  const double* value = claims.at(name).asNumber();
  return value != nullptr ? *value : -1;
}

// A loopback callback server standing in for the program's: serves `page`
// at /callback, records every POST there, and redirects /jump to
// /callback?x=1 with `jumpFragment`.
class CallbackStub {
 public:
  struct Post {
    std::string target;
    std::string body;
    std::string contentType;
    // Optional, so that a request without the header can be told from one with an empty value.
    std::optional<std::string> referer;
  };

  // The handlers run on the server's own threads while the test reads the records, so both sides
  // take mutex_. They capture this, so the stub has to stay where it was built.
  CallbackStub(std::string page, std::string jumpFragment) {
    server_.Get("/callback", [this, page](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++pageLoads_;
      res.set_content(page, "text/html");
    });
    server_.Post("/callback", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      Post post{req.target, req.body, req.get_header_value("Content-Type"), std::nullopt};
      // get_header_value() gives an empty string for a header that is not there, so has_header()
      // has to decide whether a value is stored.
      if (req.has_header("Referer")) post.referer = req.get_header_value("Referer");
      posts_.push_back(post);
      res.set_content("ok", "text/plain");
    });
    server_.Get("/jump", [this, jumpFragment](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      // url() runs when a request arrives, not when the handler is registered, so it sees the port
      // that was bound after this point in the constructor.
      res.set_header("Location", url("/callback?x=1#" + jumpFragment));
    });
    // Binding comes before serving: the free port is stored in port_ before the serving thread
    // starts, so no handler can read the initial 0.
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_.emplace(server_);
  }

  std::string url(const std::string& path) const { return "http://localhost:" + std::to_string(port_) + path; }
  int pageLoads() const {
    std::lock_guard lock(mutex_);
    return pageLoads_;
  }
  // Returns a copy, so the caller can walk the posts without holding the lock while the server may
  // still add to them.
  std::vector<Post> posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  mutable std::mutex mutex_;
  int pageLoads_ = 0;
  std::vector<Post> posts_;
  // Optional because the thread may start only after the constructor has registered the handlers
  // and bound the port. Declared last, so it is destroyed first, before the server, the mutex and
  // the records that the handlers use.
  std::optional<ServingThread<httplib::Server>> serving_;
};

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CA comes first because the environment set below and the options of each provider name
    // its files.
    ca_ = makeTestCa(dir_.path());
    fs::create_directories(home());
    fs::create_directories(work());
    // The program's verifier fetches the key set with the process's trust and HOME.
    ::setenv("SSL_CERT_FILE", ca_.caFile.c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
    // The old directory is saved before the change, and TearDown goes back to it. TearDown runs
    // before the fixture's members are destroyed, so the process is out of the temporary tree by
    // the time dir_ goes away.
    previousDir_ = fs::current_path();
    fs::current_path(work());
  }
  void TearDown() override {
    fs::current_path(previousDir_);
    ::unsetenv("SSL_CERT_FILE");
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path work() const { return dir_ / "work"; }

  // The least a provider needs here: the certificate and key signed by the test CA. Tests take the
  // result as a copy, change what they are about and hand it to start().
  ProviderOptions options() const {
    ProviderOptions options;
    options.certFile = ca_.certFile;
    options.keyFile = ca_.keyFile;
    return options;
  }

  // A provider of its own for each call, in a directory of its own.
  ProviderProcess& start(const ProviderOptions& options) {
    // size() is read before the new entry is added, so the directories are provider0, provider1
    // and so on. The vector holds pointers, so a reference returned earlier stays valid when a
    // later call makes the vector grow.
    providers_.push_back(
        std::make_unique<ProviderProcess>(dir_ / ("provider" + std::to_string(providers_.size())), options));
    return *providers_.back();
  }

  httplib::Client client(const ProviderProcess& provider) const {
    httplib::Client client(provider.domain());
    client.set_ca_cert_path(ca_.caFile.c_str());
    client.enable_server_certificate_verification(true);
    client.set_url_encode(false);  // the query goes out as the program writes it
    return client;
  }

  // GET of the authorization endpoint with `query`, as a browser sends it;
  // the answer's Location as sent (the HTTP library's client would decode it).
  static RawAnswer authorize(const ProviderProcess& provider, const Pairs& query) {
    const auto url = parseLoopbackUrl(provider.endpoint("auth") + "?" + joinQuery(query));
    // The full name is needed because the fixture's own exchange(), which builds a token form,
    // hides the function of the same name in the namespace.
    auto answer = tesselctl::testing::exchange(*url, "GET", {}, std::nullopt, std::chrono::seconds(10));
    // A transport failure has no answer to return, so it ends the test as an exception. An error
    // status is a normal answer and is left to the caller.
    if (!answer) throw std::runtime_error(answer.error());
    return *answer;
  }

  // The result is empty only when no HTTP answer came back; a 400 still counts as a result with a
  // status. Callers that go straight to "->" rely on the provider having answered.
  httplib::Result token(const ProviderProcess& provider, const httplib::Params& form) const {
    return client(provider).Post("/auth/realms/" + provider.realm() + "/protocol/openid-connect/token", form);
  }

  // The code of a successful code-flow authorization.
  std::string code(const ProviderProcess& provider) const {
    const RawAnswer answer = authorize(provider, codeQuery());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used
    // in a method that returns one. On a failure the caller goes on with whatever the lines below
    // produce.
    EXPECT_EQ(answer.status, 302) << answer.body;
    const std::string location = answer.header("Location");
    return splitPairs(location.substr(location.find('?') + 1))["code"];
  }

  // The form that fits a code from code(): the same client and redirect address as codeQuery(),
  // and the verifier behind its challenge. Tests for refusals change one field of it.
  static httplib::Params exchange(const std::string& code) {
    return {{"grant_type", "authorization_code"},
            {"code", code},
            {"client_id", kClient},
            {"redirect_uri", kRedirect},
            {"code_verifier", kVerifier}};
  }

  // The verified claims of `token`, checked against the provider's published key set.
  static std::expected<auth::ClaimMap, std::string> verify(const ProviderProcess& provider, const std::string& token) {
    // The keys are fetched again on each call, over TLS that trusts the test CA only through the
    // SSL_CERT_FILE set in SetUp(). The error text may come from this fetch or from the check of
    // the token.
    const auto keys = auth::getKeycloakJwks(provider.domain(), provider.realm());
    if (!keys) return std::unexpected(keys.error());
    return auth::parseClaimsFromToken(token, *keys);
  }

  // The environment of a browser started by the program.
  std::map<std::string, std::string> browserEnv(const fs::path& log) const {
    auto env = isolatedEnv(home(), ca_.caFile);
    env["TESSEL_TEST_BROWSER_LOG"] = log.string();
    return env;
  }

  // Declared first and so destroyed last: the provider processes, declared below, are gone before
  // the directory they work in.
  TempDir dir_;
  TestCa ca_;
  fs::path previousDir_;
  std::vector<std::unique_ptr<ProviderProcess>> providers_;
};

TEST_F(ProviderTest, ImplicitRedirectCarriesTokensThatVerifyAgainstThePublishedKeys) {
  // The variable hides the method of the same name even in its own initializer, so the call needs
  // "this->".
  ProviderOptions options = this->options();
  options.roles = std::vector<std::string>{"dev-2210", "admin"};
  ProviderProcess& provider = start(options);

  const RawAnswer answer = authorize(provider, implicitQuery());
  ASSERT_EQ(answer.status, 302) << answer.body;
  const std::string location = answer.header("Location");
  // The implicit flow returns its values after "#", a part that a browser keeps to itself and
  // doesn't send to the callback server. That is why the callback page has to post them.
  ASSERT_TRUE(location.starts_with(std::string(kRedirect) + "#session_state=")) << location;
  Pairs fragment = splitPairs(location.substr(location.find('#') + 1));
  EXPECT_EQ(fragment["token_type"], "bearer");
  EXPECT_EQ(fragment["expires_in"], "300");

  const auto id = verify(provider, fragment["id_token"]);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->at("nonce"), Value(kNonce));
  EXPECT_EQ(id->at("aud"), Value(kClient));
  EXPECT_EQ(id->at("azp"), Value(kClient));
  EXPECT_EQ(id->at("iss"), Value(provider.domain() + "/auth/realms/test"));
  EXPECT_EQ(id->at("typ"), Value("ID"));
  EXPECT_EQ(id->at("session_state"), Value(fragment["session_state"]));
  // The claims have to agree with the expires_in of the redirect: exp lies 300 seconds after iat.
  EXPECT_EQ(number(*id, "exp") - number(*id, "iat"), 300);
  EXPECT_EQ(rolesIn(*id), textArray({"dev-2210", "admin"}));

  const auto access = verify(provider, fragment["access_token"]);
  ASSERT_TRUE(access) << access.error();
  EXPECT_EQ(access->at("typ"), Value("Bearer"));
  EXPECT_FALSE(access->contains("nonce"));
  EXPECT_EQ(rolesIn(*access), textArray({"dev-2210", "admin"}));

  // The unescaped query arrives whole: "+" read as a blank, the nonce's "=" kept.
  const std::vector<ProviderRequest> requests = provider.requests();
  // Fatal, since the lines below index the first entry. The authorization was the first request to
  // this provider; the key fetches made by verify() come after it.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/auth/realms/test/protocol/openid-connect/auth");
  EXPECT_EQ(requests[0].query, (std::map<std::string, std::string>{{"response_type", "token id_token"},
                                                                   {"client_id", kClient},
                                                                   {"scope", "profile openid"},
                                                                   {"redirect_uri", kRedirect},
                                                                   {"nonce", kNonce}}));
  // Standard output carries the port number and a newline and nothing else, so a reader can take
  // the whole of it as the port.
  EXPECT_EQ(readText(dir_ / "provider0" / "provider-stdout.txt"), std::to_string(provider.port()) + "\n");
  EXPECT_EQ(provider.stop(), 0);
}

TEST_F(ProviderTest, TokensFollowTheRoleAndLifetimeSettings) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> roles;
    int tokenLifetime;
    // An empty list and no list are different cases: with an empty list the claim has to be there
    // and hold an empty array, while nullopt means that the claim is absent.
    std::optional<Value> expectedRoles;  // nullopt: no "resource_access" claim
    std::string verifyError;             // empty: the tokens verify
  };
  const std::vector<Case> cases = {
      {"no resource_access", std::nullopt, 300, std::nullopt, ""},
      {"empty role list", std::vector<std::string>{}, 300, textArray({}), ""},
      {"already expired", std::vector<std::string>{"dev-2210"}, -60, std::nullopt, "Token is expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderOptions options = this->options();
    options.roles = c.roles;
    options.tokenLifetime = std::chrono::seconds(c.tokenLifetime);
    // Roles and lifetimes are given when a provider starts, so each case needs a process of its
    // own.
    ProviderProcess& provider = start(options);
    const RawAnswer answer = authorize(provider, implicitQuery());
    ASSERT_EQ(answer.status, 302);
    const std::string location = answer.header("Location");
    Pairs fragment = splitPairs(location.substr(location.find('#') + 1));
    EXPECT_EQ(fragment["expires_in"], std::to_string(c.tokenLifetime));
    for (const char* which : {"id_token", "access_token"}) {
      const auto claims = verify(provider, fragment[which]);
      if (!c.verifyError.empty()) {
        // If the token verifies against expectation, the left side is "" and the comparison with
        // the expected error fails, so an expired token can't slip through.
        EXPECT_EQ(claims ? "" : claims.error(), c.verifyError) << which;
        // A refused token has no claims to look at, so expectedRoles is not used in such a case.
        continue;
      }
      ASSERT_TRUE(claims) << which << ": " << claims.error();
      EXPECT_EQ(rolesIn(*claims), c.expectedRoles) << which;
    }
  }
}

TEST_F(ProviderTest, AuthorizationRequestsAreCheckedBeforeAnyRedirect) {
  ProviderProcess& provider = start(options());
  struct Case {
    const char* name;
    Pairs query;
    int status;
    std::string body;  // for status 400
  };
  // Takes the query by value, so every case starts from an unchanged base. An empty value removes
  // the parameter: with(codeQuery(), "code_challenge", "") is a code request without a challenge,
  // not one with an empty challenge.
  const auto with = [](Pairs query, const std::string& key, const std::string& value) {
    if (value.empty()) {
      query.erase(key);
    } else {
      query[key] = value;
    }
    return query;
  };
  const std::vector<Case> cases = {
      {"unknown client", with(implicitQuery(), "client_id", "someone-else"), 400, "Client not found."},
      {"https callback", implicitQuery("https://localhost:58632/callback"), 400, "Invalid parameter: redirect_uri"},
      {"remote callback", implicitQuery("http://tessel.example:58632/callback"), 400,
       "Invalid parameter: redirect_uri"},
      {"other response type", with(implicitQuery(), "response_type", "token"), 400, "Invalid parameter: response_type"},
      {"code without challenge", with(codeQuery(), "code_challenge", ""), 400, "Missing parameter: code_challenge"},
      {"plain challenge", with(codeQuery(), "code_challenge_method", "plain"), 400,
       "Invalid parameter: code_challenge_method"},
      {"scope without openid", with(implicitQuery(), "scope", "profile"), 302, ""},
      {"numeric callback host", implicitQuery("http://127.0.0.1:58632/callback"), 302, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawAnswer answer = authorize(provider, c.query);
    EXPECT_EQ(answer.status, c.status);
    // A refused request must be answered on the spot, without a Location, because the redirect
    // address may be the very thing that failed the check. For the 302 cases only the status
    // matters.
    if (c.status == 400) {
      EXPECT_EQ(answer.body, c.body);
      EXPECT_EQ(answer.header("Location"), "");
    }
  }
}

TEST_F(ProviderTest, AuthorizeErrorIsRedirectedInEitherFlow) {
  ProviderOptions options = this->options();
  options.authorizeError = "User said no & left";
  ProviderProcess& provider = start(options);
  // The "&" of the message has to arrive as %26; left as it is, it would end error_description
  // after "no" and start a new parameter named " left".
  const std::string error = "error=access_denied&error_description=User%20said%20no%20%26%20left";
  // Each flow reports the error where it would have put its result: after "#" for the implicit
  // flow, after "?" for the code flow.
  EXPECT_EQ(authorize(provider, implicitQuery()).header("Location"), std::string(kRedirect) + "#" + error);
  EXPECT_EQ(authorize(provider, codeQuery()).header("Location"), std::string(kRedirect) + "?" + error);
}

TEST_F(ProviderTest, CodeIsExchangedOnceAndOnlyWithWhatItWasIssuedFor) {
  ProviderProcess& provider = start(options());
  struct Case {
    const char* field;
    const char* value;
    const char* description;
    // A known code is used up by the first attempt, even a failed one, so the correct exchange
    // that follows gets 400. With an unknown code the issued one was never presented and still
    // gives 200.
    bool spendsTheCode;  // a later correct exchange finds the code gone
  };
  // The first verifier differs from kVerifier only in the case of its last letter, so a comparison
  // that ignored case would be caught.
  const std::vector<Case> cases = {
      {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXK", "PKCE verification failed", true},
      {"code_verifier", "", "PKCE verification failed", true},
      {"client_id", "someone-else", "Code was issued to another client", true},
      {"redirect_uri", "http://localhost:1/callback", "Incorrect redirect_uri", true},
      {"code", "bm90IGEgY29kZQ", "Code not valid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    const std::string issued = code(provider);
    httplib::Params form = exchange(issued);
    // Params is a multimap: emplace alone would send the field twice, once with the right value
    // and once with the wrong one.
    form.erase(c.field);
    form.emplace(c.field, c.value);
    const auto refused = token(provider, form);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(nlohmann::json::parse(refused->body),
              (nlohmann::json{{"error", "invalid_grant"}, {"error_description", c.description}}));
    const auto second = token(provider, exchange(issued));
    EXPECT_EQ(second->status, c.spendsTheCode ? 400 : 200) << second->body;
  }

  // Uses authorize() and not code(), because the session_state of the redirect is needed below for
  // comparison with the one in the token answer.
  const std::string location = authorize(provider, codeQuery()).header("Location");
  ASSERT_TRUE(location.starts_with(std::string(kRedirect) + "?session_state=")) << location;
  Pairs query = splitPairs(location.substr(location.find('?') + 1));
  const auto answer = token(provider, exchange(query["code"]));
  ASSERT_EQ(answer->status, 200) << answer->body;
  const nlohmann::json tokens = nlohmann::json::parse(answer->body);
  std::set<std::string> members;
  for (const auto& [key, value] : tokens.items()) members.insert(key);
  // Compares the whole set of names, so an extra member fails the test just as a missing one does.
  EXPECT_EQ(members, (std::set<std::string>{"access_token", "expires_in", "refresh_expires_in", "refresh_token",
                                            "token_type", "id_token", "not-before-policy", "session_state", "scope"}));
  // The JSON library treats 300 and 300.0 as equal, so the comparison below would not notice a
  // floating-point number.
  EXPECT_TRUE(tokens["expires_in"].is_number_integer());
  EXPECT_EQ(tokens["expires_in"], 300);
  EXPECT_EQ(tokens["refresh_expires_in"], 1800);
  EXPECT_EQ(tokens["not-before-policy"], 0);
  EXPECT_EQ(tokens["token_type"], "Bearer");
  EXPECT_EQ(tokens["scope"], "openid profile");
  EXPECT_EQ(tokens["session_state"], query["session_state"]);
  const auto id = verify(provider, tokens["id_token"].get<std::string>());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->at("nonce"), Value(kNonce));
  EXPECT_TRUE(verify(provider, tokens["access_token"].get<std::string>()).has_value());

  // The form of the exchange is logged decoded.
  const auto requests = provider.requests();
  // Searches from the end because the refused exchanges above were logged as POSTs too, and the
  // successful one is the latest. Being a GET, a key fetch logged after it is skipped.
  const auto last = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.method == "POST"; });
  ASSERT_NE(last, requests.rend());
  EXPECT_EQ(last->form.at("redirect_uri"), kRedirect);
  EXPECT_EQ(last->form.at("code_verifier"), kVerifier);
}

TEST_F(ProviderTest, RefreshGrantGivesANewTokenSetKeepingTheNonce) {
  ProviderProcess& provider = start(options());
  const auto first = nlohmann::json::parse(token(provider, exchange(code(provider)))->body);
  const std::string refreshToken = first["refresh_token"];
  const httplib::Params refresh = {
      {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", kClient}};

  const auto answer = token(provider, refresh);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const auto second = nlohmann::json::parse(answer->body);
  // Each refresh hands out a new refresh token but stays in the same session, and the nonce of the
  // first authorization is carried over into the new ID token.
  EXPECT_NE(second["refresh_token"], refreshToken);
  EXPECT_EQ(second["session_state"], first["session_state"]);
  const auto id = verify(provider, second["id_token"].get<std::string>());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->at("nonce"), Value(kNonce));
  // The replacement has to work in its turn, so a session can be refreshed more than once in a
  // row.
  EXPECT_EQ(token(provider,
                  {{"grant_type", "refresh_token"}, {"refresh_token", second["refresh_token"]}, {"client_id", kClient}})
                ->status,
            200);

  ProviderOptions shortLived = options();
  // With a lifetime of -1 second the refresh token has run out the moment it is issued, so the
  // test needs no waiting. This takes a second provider, as the lifetime is set at the start.
  shortLived.refreshLifetime = std::chrono::seconds(-1);
  ProviderProcess& expiring = start(shortLived);
  const std::string expired = nlohmann::json::parse(token(expiring, exchange(code(expiring)))->body)["refresh_token"];
  struct Case {
    // A pointer, so that one table can mix requests to both providers; the expired token has to go
    // back to the one that issued it.
    ProviderProcess* provider;
    httplib::Params form;
    const char* description;
  };
  const std::vector<Case> cases = {
      {&provider,
       {{"grant_type", "refresh_token"}, {"refresh_token", "x.y.z"}, {"client_id", kClient}},
       "Invalid refresh token"},
      {&provider,
       {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", "other"}},
       "Token was issued to another client"},
      {&expiring,
       {{"grant_type", "refresh_token"}, {"refresh_token", expired}, {"client_id", kClient}},
       "Token is not active"},
      {&provider, {{"grant_type", "password"}, {"client_id", kClient}}, "Unsupported grant_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const auto refused = token(*c.provider, c.form);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(nlohmann::json::parse(refused->body)["error_description"], c.description);
  }
}

TEST_F(ProviderTest, OtherPathsAre404AndEveryRequestIsLogged) {
  ProviderProcess& provider = start(options());
  httplib::Client http = client(provider);
  // Shows three rules of the log at once: "b+c" is read as "b c", the first value of a repeated
  // key wins, and decoding happens once, so "%2541" becomes "%41" and not "A".
  EXPECT_EQ(http.Get("/auth/realms/other/protocol/openid-connect/certs?a=b+c&a=second&d=%2541",
                     httplib::Headers{{"Referer", "http://localhost:1/page?x"}})
                ->status,
            404);
  // The path is that of the authorization endpoint, but a POST to it is answered with 404.
  EXPECT_EQ(http.Post("/auth/realms/test/protocol/openid-connect/auth", "k=v%20w", "application/x-www-form-urlencoded")
                ->status,
            404);
  EXPECT_EQ(http.Get("/auth/realms/test/protocol/openid-connect/certs")->status, 200);

  const auto requests = provider.requests();
  // Refused requests count as well: both 404s are in the log next to the key set request, in the
  // order of arrival.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/auth/realms/other/protocol/openid-connect/certs");
  EXPECT_EQ(requests[0].query, (std::map<std::string, std::string>{{"a", "b c"}, {"d", "%41"}}));
  EXPECT_EQ(requests[0].referer, "http://localhost:1/page?x");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].form, (std::map<std::string, std::string>{{"k", "v w"}}));
  EXPECT_EQ(requests[1].referer, std::nullopt);
}

TEST_F(ProviderTest, BadArgumentsEndWithStatusTwo) {
  const std::string cert = ca_.certFile.string(), key = ca_.keyFile.string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--cert", cert},
      {"--cert", cert, "--key", key, "--port", "http"},
      {"--cert", cert, "--key", key, "--token-lifetime", "5m"},
      {"--cert", cert, "--key", key, "--refresh-lifetime"},
      {"--cert", cert, "--key", key, "--realm", "a/b"},
      {"--cert", cert, "--key", key, "--browser"},
      {"--cert", (dir_ / "missing.pem").string(), "--key", key},
  };
  for (const auto& arguments : cases) {
    ProcessSpec spec;
    spec.argv = {providerBinary().string()};
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.cwd = work();
    spec.env = isolatedEnv(home());
    const ProcessResult result = runProcess(spec);
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_TRUE(result.err.starts_with("tessel_test_provider: ")) << result.err;
    // Standard output stays empty on a failed start, as a successful one announces its port there.
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ProviderTest, TestBrowserDoesWhatTheCallbackPageDoes) {
  ProviderProcess& provider = start(options());
  ProviderOptions refusal = options();
  refusal.authorizeError = "User said no";
  ProviderProcess& refusing = start(refusal);
  using Post = CallbackStub::Post;
  struct Case {
    std::string mode;
    // A function and not a text, because the callback address holds the port of a stub that is
    // only created when the case runs.
    std::function<std::string(const CallbackStub&)> url;
    int posts;
    std::function<void(const Post&, const std::string& page)> check;
  };
  const auto implicitFlow = [&provider](const CallbackStub& stub) {
    return provider.endpoint("auth") + "?" + joinQuery(implicitQuery(stub.url("/callback")));
  };
  const auto codeFlow = [&provider](const CallbackStub& stub) {
    return provider.endpoint("auth") + "?" + joinQuery(codeQuery(stub.url("/callback")));
  };
  const auto refusedFlow = [&refusing](const CallbackStub& stub) {
    return refusing.endpoint("auth") + "?" + joinQuery(implicitQuery(stub.url("/callback")));
  };
  const auto postsFragment = [](const Post& post, const std::string& page) {
    const nlohmann::json body = nlohmann::json::parse(post.body);
    std::set<std::string> members;
    for (const auto& [key, value] : body.items()) members.insert(key);
    EXPECT_EQ(members,
              (std::set<std::string>{"session_state", "access_token", "token_type", "id_token", "expires_in"}));
    EXPECT_EQ(body["token_type"], "bearer");
    EXPECT_EQ(post.contentType, "application/json");
    EXPECT_EQ(post.target, "/callback");
    // The Referer is the address of the page without its fragment, since browsers never put a
    // fragment into that header.
    EXPECT_EQ(post.referer, page);
  };
  const auto refererIs = [](std::optional<std::string> expected) {
    // Captures by copy, because the returned check runs long after refererIs() has returned.
    return [expected](const Post& post, const std::string&) { EXPECT_EQ(post.referer, expected); };
  };
  const std::vector<Case> cases = {
      {"page", implicitFlow, 1, postsFragment},
      {"post-twice", implicitFlow, 2, postsFragment},
      {"page", codeFlow, 1,
       [](const Post& post, const std::string& page) {
         // In the code flow everything is in the query and the fragment is empty, so the page
         // posts an empty object to its own address, query included.
         EXPECT_EQ(post.body, "{}");
         EXPECT_TRUE(post.target.starts_with("/callback?session_state=")) << post.target;
         EXPECT_NE(post.target.find("&code="), std::string::npos) << post.target;
         // "/callback" has 9 characters, so substr(9) is the query from its "?" on, and the
         // Referer must be the page address with that same query.
         EXPECT_EQ(post.referer, page + post.target.substr(9));
       }},
      // The page's splitting rules: cut at a second "=", the last piece of a key wins, a piece without "=" drops it.
      {"page", [](const CallbackStub& stub) { return stub.url("/jump"); }, 1,
       [](const Post& post, const std::string&) {
         // The fragment "a=1=2&b=5&a=3&c=&b" step by step: a becomes "1" and then "3", b becomes
         // "5" and is dropped by the bare "b" at the end, and c stays as an empty string.
         EXPECT_EQ(nlohmann::json::parse(post.body), (nlohmann::json{{"a", "3"}, {"c", ""}}));
         EXPECT_EQ(post.target, "/callback?x=1");
       }},
      // The fragment travels as sent: no decoding on the way.
      {"page", refusedFlow, 1,
       [](const Post& post, const std::string&) {
         // A page or browser that decoded the fragment would post "User said no" here.
         EXPECT_EQ(nlohmann::json::parse(post.body),
                   (nlohmann::json{{"error", "access_denied"}, {"error_description", "User%20said%20no"}}));
       }},
      {"body:{\"x\":1", implicitFlow, 1,
       [](const Post& post, const std::string&) { EXPECT_EQ(post.body, "{\"x\":1"); }},
      {"referer:http://localhost:1/elsewhere", implicitFlow, 1, refererIs("http://localhost:1/elsewhere")},
      {"referer:", implicitFlow, 1, refererIs(std::nullopt)},
      {"none", implicitFlow, 0, nullptr},
  };
  int run = 0;
  for (const Case& c : cases) {
    // A new stub for each case, so page loads and posts count from zero.
    const CallbackStub stub("<html>the page</html>", "a=1=2&b=5&a=3&c=&b");
    const std::string url = c.url(stub);
    SCOPED_TRACE(c.mode + " " + url);
    const fs::path log = dir_ / ("browser-" + std::to_string(run++) + ".jsonl");
    ProcessSpec spec;
    spec.argv = {browserBinary().string(), url};
    spec.cwd = work();
    spec.env = browserEnv(log);
    spec.env["TESSEL_TEST_BROWSER_MODE"] = c.mode;
    const ProcessResult result = runProcess(spec);
    const std::string journal = readText(log);
    EXPECT_EQ(result.status, 0) << journal;
    // The first line of the log is the open event. It is written in every mode, also in "none",
    // where no request reaches the stub.
    EXPECT_EQ(nlohmann::json::parse(journal.substr(0, journal.find('\n'))),
              (nlohmann::json{{"event", "open"}, {"url", url}, {"mode", c.mode}}));

    const auto posts = stub.posts();
    ASSERT_EQ(posts.size(), static_cast<size_t>(c.posts)) << journal;
    // The page is loaded once even when it posts twice, so the second post must not come from a
    // second visit.
    EXPECT_EQ(stub.pageLoads(), c.posts == 0 ? 0 : 1);
    // In the "none" case check is an empty function, and calling it would throw; the fatal size
    // check above makes sure that the loop has nothing to run over.
    for (const Post& post : posts) c.check(post, stub.url("/callback"));
  }
}

TEST_F(ProviderTest, ChromiumRunsTheCallbackPageTrustingTheTestCa) {
  ProviderProcess& provider = start(options());
  const CallbackStub stub(std::string(auth::callbackPage()), "");  // the program's own page
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  const fs::path log = dir_ / "chromium.log";
  ProcessSpec spec;
  spec.argv = {chromiumDriver().string(),
               provider.endpoint("auth") + "?" + joinQuery(implicitQuery(stub.url("/callback")))};
  spec.cwd = work();
  spec.env = browserEnv(log);
  spec.env["TMPDIR"] = tmp.string();  // where the script keeps its profile and NSS database
  spec.timeout = std::chrono::seconds(120);
  const ProcessResult result = runProcess(spec);
  EXPECT_EQ(result.status, 0) << readText(log);
  EXPECT_EQ(result.out + result.err, "");  // everything went to the log

  // Only a browser that trusted the test CA got past the provider to the page.
  const auto posts = stub.posts();
  ASSERT_EQ(posts.size(), 1u) << readText(log);
  EXPECT_EQ(posts[0].referer, stub.url("/callback"));
  EXPECT_EQ(posts[0].contentType, "application/json");
  const nlohmann::json body = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(body["token_type"], "bearer");
  // The token has gone through the redirect, the script of the page and the JSON body; that it
  // still verifies shows that no step changed it.
  const auto id = verify(provider, body["id_token"].get<std::string>());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->at("nonce"), Value(kNonce));

  // Nothing may outlive the script: no process that still names the temporary directory in its
  // arguments, and no file left in it.
  EXPECT_EQ(processesNaming(tmp), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
