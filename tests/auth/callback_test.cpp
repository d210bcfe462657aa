// The login's callback: what each request is answered with and what it hands
// to the waiting login.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "auth/callback.hpp"

using namespace tesselctl::auth;

namespace {

HttpRequest request(std::string method, std::string target, std::string body = "",
                    std::optional<std::string> referer = std::nullopt) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.path = r.target.substr(0, r.target.find_first_of("?#"));
  r.body = std::move(body);
  r.referer = std::move(referer);
  return r;
}

std::optional<LoginEvent> taken(LoginEvents& events) {
  return events.waitFirst(std::chrono::steady_clock::now());
}

TEST(Callback, AnswersByPathAndMethod) {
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
    const HttpAnswer answer = callbackAnswer(Flow::ImplicitFlow, request(c.method, c.target, "{}"), events);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.contentType, c.contentType) << c.method << " " << c.target;
    if (c.status == 200 && c.method == "GET") {
      EXPECT_EQ(answer.body, callbackPage());
    }
  }
  EXPECT_FALSE(taken(events)) << "only a POST to /callback hands something over";
}

TEST(Callback, PageShowsValuesAsTextOnly) {
  const std::string_view page = callbackPage();
  EXPECT_NE(page.find(R"(<div id="message">one sec...</div>)"), std::string_view::npos);
  EXPECT_EQ(page.find("innerHTML"), std::string_view::npos);
  EXPECT_EQ(page.find("document.write"), std::string_view::npos);
  for (const char* text : {"Authentication successful!", "Return back to your application.", "This tab can be closed.",
                           "\"Error: \"", "\"application/json\"", "\"_self\""}) {
    EXPECT_NE(page.find(text), std::string_view::npos) << text;
  }
}

TEST(Callback, ImplicitPostHandsOverTheRecordOrAnError) {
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
    const HttpAnswer answer = callbackAnswer(Flow::ImplicitFlow, request("POST", "/callback", c.body), events);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    const auto event = taken(events);
    ASSERT_TRUE(event) << c.body;
    if (c.failure.empty()) {
      EXPECT_TRUE(std::holds_alternative<keycloakImplicitResponse>(*event)) << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<LoginFailure>(*event)) << c.body;
      EXPECT_TRUE(std::get<LoginFailure>(*event).message.starts_with(c.failure))
          << std::get<LoginFailure>(*event).message;
    }
  }
}

TEST(Callback, CodePostTakesTheCodeFromTheReferer) {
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
    callbackAnswer(Flow::PKCECodeFlow, request("POST", "/callback", "{}", c.referer), events);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    events.offer(CodeReceived{"first"});
    events.offer(LoginFailure{"second"});
  });
  const auto event = events.waitFirst(std::chrono::steady_clock::now() + std::chrono::seconds(30));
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
