// tessel_test_browser URL: a browser without a browser, for BROWSER in login
// tests. It follows the provider's redirect to the loopback callback page
// and does what that page's script does, with the variations a test picks
// in TESSEL_TEST_BROWSER_MODE. Its standard streams are the null device, so
// it reports in the JSON-lines file TESSEL_TEST_BROWSER_LOG. README.md in
// this folder describes modes and log.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "raw_http.hpp"

namespace {

using tesselctl::testing::exchange;
using tesselctl::testing::HeaderList;
using tesselctl::testing::LoopbackUrl;
using tesselctl::testing::parseLoopbackUrl;

// Each step of an exchange gives up after this: the browser must end by itself.
constexpr std::chrono::seconds kLimit{5};

class Journal {
 public:
  explicit Journal(const char* file) : file_(file != nullptr ? file : "") {}

  void write(const nlohmann::json& entry) const {
    if (file_.empty()) {
      return;
    }
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }

 private:
  std::string file_;
};

enum class RefererChoice { PageUrl, Given, Absent };

struct Mode {
  bool act = true;  // "none": only the URL is logged
  int posts = 1;
  std::optional<std::string> body;  // posted verbatim in place of the fragment's object
  RefererChoice referer = RefererChoice::PageUrl;
  std::string givenReferer;
};

std::optional<Mode> parseMode(std::string_view text) {
  Mode mode;
  if (text == "page") {
  } else if (text == "post-twice") {
    mode.posts = 2;
  } else if (text == "none") {
    mode.act = false;
  } else if (text.starts_with("body:")) {
    mode.body = std::string(text.substr(5));
  } else if (text.starts_with("referer:")) {
    mode.givenReferer = std::string(text.substr(8));
    mode.referer = mode.givenReferer.empty() ? RefererChoice::Absent : RefererChoice::Given;
  } else {
    return std::nullopt;
  }
  return mode;
}

// What the callback page's script posts: the fragment split at every "&",
// each piece's key before its first "=", its value up to a second "=", no
// decoding. A later piece replaces an earlier one of the same key; a piece
// without "=" leaves its key undefined, which JSON.stringify drops.
std::string fragmentObject(std::string_view fragment) {
  nlohmann::json object = nlohmann::json::object();
  while (true) {
    const size_t end = fragment.find('&');
    const std::string_view piece = fragment.substr(0, end);
    const size_t equals = piece.find('=');
    const std::string key(piece.substr(0, equals));
    if (equals == std::string_view::npos) {
      object.erase(key);
    } else {
      const std::string_view rest = piece.substr(equals + 1);
      object[key] = std::string(rest.substr(0, rest.find('=')));
    }
    if (end == std::string_view::npos) {
      break;
    }
    fragment.remove_prefix(end + 1);
  }
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A response body in the log, cut short: it is there to explain failures.
std::string excerpt(const std::string& body) { return body.substr(0, 2000); }

}  // namespace

int main(int argc, char** argv) {
  const Journal journal(std::getenv("TESSEL_TEST_BROWSER_LOG"));
  if (argc != 2) {
    journal.write({{"event", "error"}, {"message", "usage: tessel_test_browser URL"}});
    return 2;
  }
  const std::string url = argv[1];
  const char* modeText = std::getenv("TESSEL_TEST_BROWSER_MODE");
  const std::string modeName = modeText != nullptr && *modeText != '\0' ? modeText : "page";
  journal.write({{"event", "open"}, {"url", url}, {"mode", modeName}});
  const auto fail = [&](const std::string& message) {
    journal.write({{"event", "error"}, {"message", message}});
    return 1;
  };
  const std::optional<Mode> mode = parseMode(modeName);
  if (!mode) {
    journal.write({{"event", "error"}, {"message", "unknown mode " + modeName}});
    return 2;
  }
  if (!mode->act) {
    return 0;
  }

  // A peer that hangs up while we write must not end us without a log line.
  std::signal(SIGPIPE, SIG_IGN);
  const std::optional<LoopbackUrl> start = parseLoopbackUrl(url);
  if (!start) {
    return fail("not an http(s) URL on a loopback host: " + url);
  }
  const auto first = exchange(*start, "GET", {}, std::nullopt, kLimit);
  if (!first) {
    return fail("GET " + url + ": " + first.error());
  }
  std::string location = first->header("Location");
  journal.write({{"event", "request"},
                 {"method", "GET"},
                 {"url", url},
                 {"status", first->status},
                 {"location", location},
                 {"answer", location.empty() ? excerpt(first->body) : ""}});
  if (location.empty()) {
    return fail("no redirect to follow");
  }
  if (location.starts_with("/")) {
    location.insert(0, start->origin);
  }

  const size_t hash = location.find('#');
  const std::string pageUrl = location.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string{} : location.substr(hash + 1);
  const std::optional<LoopbackUrl> page = parseLoopbackUrl(pageUrl);
  if (!page) {
    return fail("not an http(s) URL on a loopback host: " + pageUrl);
  }
  const auto loaded = exchange(*page, "GET", {}, std::nullopt, kLimit);
  if (!loaded) {
    return fail("GET " + pageUrl + ": " + loaded.error());
  }
  journal.write({{"event", "request"},
                 {"method", "GET"},
                 {"url", pageUrl},
                 {"status", loaded->status},
                 {"answer", excerpt(loaded->body)}});
  if (loaded->status != 200) {
    return fail("the callback page did not load");
  }

  const std::string body = mode->body.value_or(fragmentObject(fragment));
  HeaderList headers = {{"Content-Type", "application/json"}};
  if (mode->referer != RefererChoice::Absent) {
    headers.emplace_back("Referer", mode->referer == RefererChoice::Given ? mode->givenReferer : pageUrl);
  }
  for (int i = 0; i < mode->posts; ++i) {
    const auto posted = exchange(*page, "POST", headers, body, kLimit);
    if (!posted) {
      return fail("POST " + pageUrl + ": " + posted.error());
    }
    nlohmann::json entry = {{"event", "request"},       {"method", "POST"}, {"url", pageUrl},
                            {"status", posted->status}, {"body", body},     {"answer", excerpt(posted->body)}};
    if (mode->referer != RefererChoice::Absent) {
      entry["referer"] = headers.back().second;
    }
    journal.write(entry);
  }
  journal.write({{"event", "done"}});
  return 0;
}
