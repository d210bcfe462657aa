// The login's callback: what each request is answered with and what it hands
// to the waiting login.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "auth/callback.hpp"

using namespace tesselctl::auth;

namespace {

// No socket is opened here: callbackAnswer is called directly, and this number serves both as its
// port argument and in the Host header. The referers in CodePostTakesTheCodeFromTheReferer spell
// the same number out, so change them together.
constexpr int kPort = 58632;

// Gives a request that passes the host check by default and carries no Origin, as a local program
// would send it. Tests that need other headers overwrite the fields afterwards.
HttpRequest request(std::string method, std::string target, std::string body = "",
                    std::optional<std::string> referer = std::nullopt) {
  HttpRequest r;
  r.host = "localhost:" + std::to_string(kPort);
  r.method = std::move(method);
  r.target = std::move(target);
  // Reads r.target because the parameter has already been moved from. "/callback?code=1&x=%zz"
  // gives "/callback"; with neither "?" nor "#" the search gives npos and substr keeps the whole
  // target.
  r.path = r.target.substr(0, r.target.find_first_of("?#"));
  r.body = std::move(body);
  r.referer = std::move(referer);
  return r;
}

// The deadline is the present moment, so this gives an event that was already offered, or none,
// without waiting for a later one.
std::optional<LoginEvent> taken(LoginEvents& events) { return events.waitFirst(std::chrono::steady_clock::now()); }

TEST(Callback, AnswersByPathAndMethod) {
  // One LoginEvents serves all the cases, so the single check after the loop covers every request
  // in the table.
  LoginEvents events;
  const struct {
    std::string method, target;
    int status;
    std::string contentType;
  } cases[] = {
      {"GET", "/callback", 200, "text/html; charset=utf-8"},
      {"GET", "/callback?code=1&x=%zz", 200, "text/html; charset=utf-8"},
      {"GET", "/", 404, "text/plain; charset=utf-8"},
      {"GET", "/callback/", 404, "text/plain; charset=utf-8"},
      {"POST", "/other", 404, "text/plain; charset=utf-8"},
      {"PUT", "/callback", 200, ""},
      {"DELETE", "/callback", 200, ""},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = callbackAnswer(Flow::ImplicitFlow, kPort, request(c.method, c.target, "{}"), events);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.contentType, c.contentType) << c.method << " " << c.target;
    // PUT and DELETE also get 200 but with an empty content type, so the page is expected for GET
    // alone.
    if (c.status == 200 && c.method == "GET") {
      EXPECT_EQ(answer.body, callbackPage());
    }
  }
  EXPECT_FALSE(taken(events)) << "only a POST to /callback hands something over";
}

// Only the login's own page may reach the login: another name for this host
// (DNS rebinding) or a page of another origin gets 403 and hands nothing
// over. Local programs send no Origin and are served as before.
TEST(Callback, RefusesOtherHostsAndOtherOrigins) {
  // Kept as text so that cases can build on it: appending "0" makes the port 586320, which a mere
  // prefix comparison would let through.
  const std::string own = std::to_string(kPort);
  const struct {
    std::string method;
    std::optional<std::string> host, origin;
    int status;
  } cases[] = {
      {"POST", "localhost:" + own, "http://localhost:" + own, 200},
      {"POST", "127.0.0.1:" + own, "http://127.0.0.1:" + own, 200},
      {"POST", "[::1]:" + own, "http://[::1]:" + own, 200},
      {"POST", "LocalHost:" + own, "HTTP://LOCALHOST:" + own, 200},
      {"POST", "localhost:" + own, std::nullopt, 200},
      {"GET", "localhost:" + own, "http://evil.example", 200},
      {"POST", "localhost:" + own, "http://evil.example", 403},
      {"POST", "localhost:" + own, "null", 403},
      {"POST", "localhost:" + own, "https://localhost:" + own, 403},
      {"POST", "localhost:" + own, "http://localhost:1", 403},
      {"POST", "localhost:" + own, "http://localhost:" + own + "/", 403},
      {"POST", "localhost:" + own, "http://localhost.evil.example:" + own, 403},
      {"POST", "evil.example:" + own, std::nullopt, 403},
      {"GET", "evil.example:" + own, std::nullopt, 403},
      {"GET", "localhost", std::nullopt, 403},
      {"GET", "localhost:1", std::nullopt, 403},
      {"GET", "localhost:" + own + "0", std::nullopt, 403},
      {"POST", std::nullopt, std::nullopt, 403},
  };
  for (const auto& c : cases) {
    // A fresh object for each case, since an event left from an earlier case would be mistaken for
    // this one's.
    LoginEvents events;
    // With this body an accepted POST hands over a LoginFailure. The test asks whether anything
    // arrived, not which kind.
    HttpRequest r = request(c.method, "/callback", R"({"error_description":"chosen"})");
    r.host = c.host;
    r.origin = c.origin;
    const HttpAnswer answer = callbackAnswer(Flow::ImplicitFlow, kPort, r, events);
    const std::string what = c.method + " Host " + c.host.value_or("(none)") + " Origin " + c.origin.value_or("(none)");
    EXPECT_EQ(answer.status, c.status) << what;
    // Status alone is not enough: a GET with a foreign Origin is still answered 200, yet must hand
    // nothing over.
    EXPECT_EQ(taken(events).has_value(), c.status == 200 && c.method == "POST") << what;
  }
}

TEST(Callback, PageShowsValuesAsTextOnly) {
  const std::string_view page = callbackPage();
  EXPECT_NE(page.find(R"(<div id="message">one sec...</div>)"), std::string_view::npos);
  // Both names are ways for a script to have a string parsed as markup, so their absence keeps
  // values from the URL from becoming elements.
  EXPECT_EQ(page.find("innerHTML"), std::string_view::npos);
  EXPECT_EQ(page.find("document.write"), std::string_view::npos);
  for (const char* text : {"Authentication successful!", "Return back to your application.", "This tab can be closed.",
                           "\"Error: \"", "\"application/json\"", "\"_self\""}) {
    EXPECT_NE(page.find(text), std::string_view::npos) << text;
  }
}

TEST(Callback, ImplicitPostHandsOverTheRecordOrAnError) {
  // A null record or null field is accepted, and "expires_in" must be a string: "300" passes, the
  // number 300 fails. An "error" without "error_description" still counts as a record. The 100000
  // open brackets check that deep nesting ends in an ordinary decoding error.
  const struct {
    std::string body;
    std::string failure;  // empty: the record is handed over
  } cases[] = {
      {R"({"access_token":"a","id_token":"i","session_state":"s","token_type":"bearer","expires_in":"300","x":[1]})",
       ""},
      {R"({"access_token":null})", ""},
      {"null", ""},
      {"", "error decoding keycloak response: "},
      {"[1,2]", "error decoding keycloak response: "},
      {R"({"expires_in":300})", "error decoding keycloak response: "},
      {R"({"access_token":"a")", "error decoding keycloak response: "},
      {std::string(100000, '['), "error decoding keycloak response: "},
      {R"({"error":"x"})", ""},
      {R"({"error_description":"Invalid%20scopes"})", "keycloak error: Invalid%20scopes"},
  };
  for (const auto& c : cases) {
    LoginEvents events;
    const HttpAnswer answer = callbackAnswer(Flow::ImplicitFlow, kPort, request("POST", "/callback", c.body), events);
    // The answer is the same for good and bad bodies; a failure reaches the login through the
    // event, not through the HTTP status.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    const auto event = taken(events);
    ASSERT_TRUE(event) << c.body;
    if (c.failure.empty()) {
      EXPECT_TRUE(std::holds_alternative<keycloakImplicitResponse>(*event)) << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<LoginFailure>(*event)) << c.body;
      // Compares the start only, because the decoder's own detail follows the prefix. The "%20" in
      // the Keycloak case shows that the description is passed on undecoded.
      EXPECT_TRUE(std::get<LoginFailure>(*event).message.starts_with(c.failure))
          << std::get<LoginFailure>(*event).message;
    }
  }
}

TEST(Callback, CodePostTakesTheCodeFromTheReferer) {
  // In the first case "%2B" becomes "+", a bare "+" becomes a space, and the first of two "code"
  // values wins, giving "a+b c". A missing referer or code is no failure: an empty code is handed
  // over.
  const struct {
    std::optional<std::string> referer;
    std::string code;     // handed over when `failure` is empty
    std::string failure;  // the start of the failure
  } cases[] = {
      {"http://localhost:58632/callback?session_state=s&code=a%2Bb+c&code=second", "a+b c", ""},
      {"http://localhost:58632/callback?state=x", "", ""},
      {"http://localhost:58632/callback", "", ""},
      {std::nullopt, "", ""},
      {"http://[::1", "", "error decoding referer url: "},
      {"http://localhost:99999/callback?code=1", "", "error decoding referer url: "},
  };
  for (const auto& c : cases) {
    LoginEvents events;
    callbackAnswer(Flow::PKCECodeFlow, kPort, request("POST", "/callback", "{}", c.referer), events);
    const auto event = taken(events);
    ASSERT_TRUE(event);
    if (c.failure.empty()) {
      ASSERT_TRUE(std::holds_alternative<CodeReceived>(*event)) << c.referer.value_or("(none)");
      EXPECT_EQ(std::get<CodeReceived>(*event).code, c.code);
    } else {
      ASSERT_TRUE(std::holds_alternative<LoginFailure>(*event)) << *c.referer;
      EXPECT_TRUE(std::get<LoginFailure>(*event).message.starts_with(c.failure));
    }
  }
}

TEST(LoginEventsHandOver, TheFirstOfferWinsAndLaterOnesAreDropped) {
  LoginEvents events;
  std::thread late([&] {
    // The pause makes it likely that the main thread is already waiting when the offer comes, but
    // the expectations hold in either order.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    events.offer(CodeReceived{"first"});
    events.offer(LoginFailure{"second"});
  });
  // The deadline is just an upper bound that keeps a lost wake-up from hanging the test; the offer
  // ends the wait early.
  const auto event = events.waitFirst(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  // Must come before the ASSERT, which returns on failure: destroying a thread that is still
  // joinable ends the program. It also ensures the second offer has been made before the last
  // check looks for it.
  late.join();
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<CodeReceived>(*event).code, "first");
  EXPECT_FALSE(taken(events));
}

TEST(LoginEventsHandOver, NothingOfferedBeforeTheDeadlineGivesNone) {
  LoginEvents events;
  EXPECT_FALSE(events.waitFirst(std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
  events.offer(CodeReceived{"after"});  // the login stopped waiting: dropped, never blocks
  EXPECT_FALSE(taken(events));
}

}  // namespace
