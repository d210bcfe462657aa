#include "callback.hpp"

#include <utility>

#include "util/ascii.hpp"
#include "net/url.hpp"
#include "util/loopback.hpp"
#include "util/terminal_text.hpp"

namespace tesselctl::auth {
namespace {

// The provider's redirect carries the implicit flow's tokens in the
// fragment, which a browser never sends to a server; this page brings them
// over. In the code flow the fragment is empty, the page posts "{}" and the
// code travels in the Referer of that POST. Values stay as they stood in the
// URL (no percent-decoding) and are shown through textContent only, so a
// value can never become markup.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>tesselctl</title>
</head>
<body>
<div id="message">one sec...</div>
<script>
(function () {
  var result = Object.create(null);
  var pieces = window.location.hash.substring(1).split("&");
  for (var i = 0; i < pieces.length; i++) {
    var pair = pieces[i].split("=");
    result[pair[0]] = pair[1];
  }

  var request = new XMLHttpRequest();
  request.open("POST", window.location.href.split("#")[0], true);
  request.setRequestHeader("Content-Type", "application/json");
  request.onreadystatechange = function () {
    window.open(window.location, "_self").close();
  };
  request.send(JSON.stringify(result));

  var message = document.getElementById("message");
  message.textContent = "";
  var heading = document.createElement("h2");
  if (result.error !== undefined) {
    heading.textContent = "Error: " + result.error;
    message.appendChild(heading);
    message.appendChild(document.createTextNode(
        result.error_description === undefined ? "" : result.error_description));
  } else {
    heading.textContent = "Authentication successful!";
    message.appendChild(heading);
    message.appendChild(document.createTextNode("Return back to your application."));
    message.appendChild(document.createElement("br"));
    message.appendChild(document.createTextNode("This tab can be closed."));
  }
})();
</script>
</body>
</html>
)html";

void handOver(Flow flow, const HttpRequest& request, LoginEvents& events) {
  switch (flow) {
    case Flow::ImplicitFlow: {
      auto record = decodeImplicitResponse(request.body);
      if (!record) {
        events.offer(LoginFailure{"error decoding keycloak response: " + record.error()});
      } else if (!record->Error.empty()) {
        events.offer(LoginFailure{"keycloak error: " + console::serverMessage(record->Error)});
      } else {
        events.offer(std::move(*record));
      }
      return;
    }
    case Flow::PKCECodeFlow: {
      // A POST without a Referer hands over an empty code; the exchange then
      // fails at the provider and says so.
      if (!request.referer || request.referer->empty()) {
        events.offer(CodeReceived{});
        return;
      }
      auto parts = net::url::parse(*request.referer);
      if (!parts) {
        events.offer(LoginFailure{"error decoding referer url: " + parts.error()});
        return;
      }
      events.offer(CodeReceived{net::url::firstQueryValue(parts->query, "code").value_or("")});
      return;
    }
  }
}

// The callback's own authority: the name the browser was sent to, or either
// loopback address it may stand for, with the port in use.
bool ownAuthority(std::string_view authority, int port) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string lower = ascii::lowerCase(authority);
  return lower.ends_with(suffix) &&
         loopback::isOwnName(std::string_view(lower).substr(0, lower.size() - suffix.size()));
}

bool ownOrigin(std::string_view origin, int port) {
  constexpr std::string_view scheme = "http://";
  return ascii::startsWithIgnoringCase(origin, scheme) && ownAuthority(origin.substr(scheme.size()), port);
}

}  // namespace

void LoginEvents::offer(LoginEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (done_) {
      return;
    }
    done_ = true;
    event_ = std::move(event);
  }
  offered_.notify_one();
}

std::optional<LoginEvent> LoginEvents::waitFirst(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  offered_.wait_until(lock, deadline, [this] { return event_.has_value(); });
  // From here on nothing is taken any more, whether an event came or not.
  done_ = true;
  return std::exchange(event_, std::nullopt);
}

std::string_view callbackPage() { return kPage; }

HttpAnswer callbackAnswer(Flow flow, int port, const HttpRequest& request, LoginEvents& events) {
  const HttpAnswer forbidden{403, "text/plain; charset=utf-8", "403 forbidden\n"};
  if (!request.host || !ownAuthority(*request.host, port)) {
    return forbidden;
  }
  if (request.method == "POST" && request.origin && !ownOrigin(*request.origin, port)) {
    return forbidden;
  }
  if (request.path != "/callback") {
    return {404, "text/plain; charset=utf-8", "404 page not found\n"};
  }
  if (request.method == "GET") {
    return {200, "text/html; charset=utf-8", std::string(kPage)};
  }
  if (request.method == "POST") {
    handOver(flow, request, events);
  }
  return {200, "", ""};
}

}  // namespace tesselctl::auth
