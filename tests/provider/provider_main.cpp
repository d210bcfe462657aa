// tessel_test_provider: an OpenID Connect identity provider with one realm,
// on 127.0.0.1 over HTTPS, for tests and demos. Usage, endpoints and log
// format: README.md in this folder.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "realm.hpp"
#include "server_main.hpp"
#include "serving_thread.hpp"
#include "url_form.hpp"

namespace {

namespace fs = std::filesystem;
using tesselctl::testing::FormFields;

constexpr const char* kUsage =
    "usage: tessel_test_provider --cert FILE --key FILE [--port N] [--port-file FILE]\n"
    "           [--realm NAME] [--client-id ID] [--roles LIST] [--no-resource-access]\n"
    "           [--token-lifetime SECONDS] [--refresh-lifetime SECONDS]\n"
    "           [--authorize-error TEXT] [--device-interval SECONDS] [--device-lifetime SECONDS]\n"
    "           [--device-answers LIST] [--device-nonce TEXT] [--log FILE]\n";

// Writes the complaint with the usage text and gives the status main returns, so each check on the
// arguments ends in one return.
int usage(const std::string& complaint) {
  return tesselctl::testing::usageError("tessel_test_provider", kUsage, complaint);
}

// Accepts the text only when from_chars consumes all of it: "12s" stops at the "s" and gives
// nullopt, as do "", a leading blank or "+", and a number too big for long long. A leading "-" is
// accepted, so callers that need a range check it themselves.
std::optional<long long> parseInteger(const std::string& text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "a,b" → {"a","b"}; empty pieces are dropped, so "" is the empty list.
std::vector<std::string> splitRoles(const std::string& list) {
  std::vector<std::string> roles;
  size_t start = 0;
  // The bound includes size() itself: for "a," the second round starts at 2, finds an empty piece,
  // drops it and moves start to 3, which ends the loop.
  while (start <= list.size()) {
    // min turns the npos of the last piece into the list's end. Without it, end + 1 would wrap to
    // 0 and the loop would start over.
    const size_t end = std::min(list.find(',', start), list.size());
    if (end > start) {
      roles.push_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return roles;
}

// Appends one JSON line per request and flushes it before the request is
// answered, so a test that got an answer finds its request in the file.
class RequestLog {
 public:
  // An empty path leaves the stream closed, which turns write() into a no-op. Append mode keeps
  // the lines of an earlier run on the same file.
  explicit RequestLog(const fs::path& file) {
    if (!file.empty()) {
      out_.open(file, std::ios::binary | std::ios::app);
    }
  }
  bool good() const { return !out_.is_open() || out_.good(); }

  void write(const httplib::Request& req, const FormFields& query, const FormFields& form) {
    if (!out_.is_open()) {
      return;
    }
    nlohmann::json entry = {{"method", req.method}, {"path", req.path}, {"query", query}, {"form", form}};
    // The key is left out when the header is missing, so a reader can tell no Referer from an
    // empty one.
    if (req.has_header("Referer")) {
      entry["referer"] = req.get_header_value("Referer");
    }
    // Decoded fields can hold bytes that are not UTF-8, for instance from "%FF". By default dump()
    // throws on them; the replace handler writes U+FFFD instead, so the request still gets its
    // line.
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The server handles requests on several threads. The lock covers the line and its flush, so
    // lines never mix; building the text stays outside it.
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

// The query as the client wrote it: the parsed one of the HTTP library would
// already have been decoded once.
std::string_view rawQuery(const httplib::Request& req) {
  // The result is a view into req.target and must not outlive the request. Only the first "?"
  // splits: "/p?a=1?b" gives "a=1?b".
  const std::string_view target = req.target;
  const size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

bool isFormBody(const httplib::Request& req) {
  // Comparing just the start lets parameters such as "; charset=UTF-8" follow the type. A missing
  // header reads as "" and gives false.
  return req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path certFile, keyFile, portFile, logFile;
  int port = 0;
  std::string realmName = "test";
  tesselctl::testing::RealmSettings settings;
  settings.clientId = "ombra-tessel-cli";
  settings.roles = std::vector<std::string>{"dev-2210"};
  bool noResourceAccess = false;
  // Numbers arrive as text, so that an empty string can mean "not given" and leave the default of
  // the setting alone.
  std::string certText, keyText, portText, portFileText, clientId, rolesText, tokenLifetime, refreshLifetime, logText;
  std::vector<std::string> authorizeErrors, deviceNonces;
  std::string deviceInterval, deviceLifetime, deviceAnswers;
  const auto read = tesselctl::testing::readServerArguments(
      "tessel_test_provider", kUsage, argc, argv, [&](tesselctl::cli::Command& root) {
        using tesselctl::cli::FlagScope;
        root.addTextFlag(FlagScope::Local, certText, "cert", '\0', "", "PEM certificate of the HTTPS server");
        root.addTextFlag(FlagScope::Local, keyText, "key", '\0', "", "PEM key of the certificate");
        tesselctl::testing::addListenFlags(root, portText, portFileText);
        root.addTextFlag(FlagScope::Local, realmName, "realm", '\0', "test", "the realm's name");
        root.addTextFlag(FlagScope::Local, clientId, "client-id", '\0', settings.clientId, "the one client");
        root.addTextFlag(FlagScope::Local, rolesText, "roles", '\0', "dev-2210", "the client's roles, by commas");
        root.addBoolFlag(FlagScope::Local, noResourceAccess, "no-resource-access", '\0', false,
                         "tokens without resource_access");
        root.addTextFlag(FlagScope::Local, tokenLifetime, "token-lifetime", '\0', "", "seconds an access token lives");
        root.addTextFlag(FlagScope::Local, refreshLifetime, "refresh-lifetime", '\0', "",
                         "seconds a refresh token lives");
        root.addTextListFlag(FlagScope::Local, authorizeErrors, "authorize-error", '\0',
                             "refuse every authorization with this text (the last one given)");
        root.addTextFlag(FlagScope::Local, deviceInterval, "device-interval", '\0', "",
                         "seconds between the polls of a device code");
        root.addTextFlag(FlagScope::Local, deviceLifetime, "device-lifetime", '\0', "", "seconds a device code lives");
        root.addTextFlag(FlagScope::Local, deviceAnswers, "device-answers", '\0', "approve",
                         "the user's answer to each poll, by commas: pending, slow_down, approve, deny, expire");
        root.addTextListFlag(FlagScope::Local, deviceNonces, "device-nonce", '\0',
                             "the nonce of the device grant's ID tokens (the last one given)");
        root.addTextFlag(FlagScope::Local, logText, "log", '\0', "", "the JSON-lines request log");
      });
  if (!read) {
    return usage(read.error());
  }
  // A successful read can still say that there is nothing to serve; that ends the program with
  // status 0.
  if (!*read) {
    return 0;
  }
  certFile = certText;
  keyFile = keyText;
  portFile = portFileText;
  logFile = logText;
  settings.clientId = clientId;
  // An empty list here still counts as a list of roles. It is not the same as no list at all,
  // which --no-resource-access produces further down.
  settings.roles = splitRoles(rolesText);
  if (!portText.empty()) {
    const auto number = parseInteger(portText);
    // The range is checked on the long long, before the cast to int could change the value. 0
    // passes and, like a missing flag, lets the system choose the port.
    if (!number || *number < 0 || *number > 65535) {
      return usage("bad port " + portText);
    }
    port = static_cast<int>(*number);
  }
  // Each tuple ties a flag's name to its text and, by pointer, to the setting it fills. Negative
  // numbers go through: "--token-lifetime -60" sets a lifetime of minus 60 seconds.
  for (const auto& [flag, text, seconds] :
       {std::tuple{"--token-lifetime", &tokenLifetime, &settings.tokenLifetime},
        std::tuple{"--refresh-lifetime", &refreshLifetime, &settings.refreshLifetime},
        std::tuple{"--device-interval", &deviceInterval, &settings.deviceInterval},
        std::tuple{"--device-lifetime", &deviceLifetime, &settings.deviceLifetime}}) {
    if (text->empty()) {
      continue;
    }
    const auto number = parseInteger(*text);
    if (!number) {
      return usage("bad number of seconds for " + std::string(flag) + ": " + *text);
    }
    *seconds = std::chrono::seconds(*number);
  }
  if (!authorizeErrors.empty()) {
    settings.authorizeError = authorizeErrors.back();
  }
  // The same splitter serves the answers: "pending,approve" becomes two entries in the order of
  // the polls. The words themselves are not checked here.
  settings.deviceAnswers = splitRoles(deviceAnswers);
  if (!deviceNonces.empty()) {
    settings.deviceNonce = deviceNonces.back();
  }
  const bool resourceAccess = !noResourceAccess;
  if (certFile.empty() || keyFile.empty()) {
    return usage("--cert and --key are required");
  }
  // The name becomes a single path segment of the issuer and of the endpoint paths; a "/" would
  // split it in two.
  if (realmName.empty() || realmName.contains('/')) {
    return usage("bad realm name " + realmName);
  }
  // This comes after --roles has been stored, so --no-resource-access wins wherever it stands on
  // the command line.
  if (!resourceAccess) {
    settings.roles.reset();
  }

  // Termination signals are taken by sigwait below; the server's threads
  // inherit the mask, so none of them is interrupted. A client that hangs up
  // mid-answer must not end the server.
  const sigset_t stop = tesselctl::testing::blockStopSignals();
  std::signal(SIGPIPE, SIG_IGN);

  httplib::SSLServer server(certFile.c_str(), keyFile.c_str());
  if (!server.is_valid()) {
    return usage("cannot use the certificate " + certFile.string() + " with the key " + keyFile.string());
  }
  RequestLog log(logFile);
  if (!log.good()) {
    return usage("cannot write the log " + logFile.string());
  }
  tesselctl::testing::bindAlone(server);
  // Both ways of binding end in the port number or a value that is not positive, so one check
  // covers them. Binding comes before the realm is built because the issuer contains the port.
  const int chosen =
      port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (chosen <= 0) {
    std::cerr << "tessel_test_provider: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  settings.issuer = "https://localhost:" + std::to_string(chosen) + "/auth/realms/" + realmName;
  tesselctl::testing::Realm realm(settings);
  const std::string base = "/auth/realms/" + realmName + "/protocol/openid-connect/";

  // Logs first, then picks the endpoint by method and exact path. The 404 set up front stays for
  // whatever matches no branch, so a GET on "token" is logged and refused too. Calls can overlap
  // on the server's threads, and they share log and realm.
  const auto handle = [&](const httplib::Request& req, httplib::Response& res) {
    const FormFields query = tesselctl::testing::decodeFormText(rawQuery(req));
    // A body of another type, such as JSON, is not parsed; its log entry has an empty form.
    const FormFields form = isFormBody(req) ? tesselctl::testing::decodeFormText(req.body) : FormFields{};
    log.write(req, query, form);
    tesselctl::testing::RealmAnswer answer{404, "text/plain", "Not found", {}};
    if (req.method == "GET" && req.path == base + "certs") {
      answer = realm.certs();
    } else if (req.method == "GET" && req.path == base + "auth") {
      answer = realm.authorize(query);
    } else if (req.method == "POST" && req.path == base + "token") {
      answer = realm.token(form);
    } else if (req.method == "POST" && req.path == base + "auth/device") {
      answer = realm.deviceAuthorization(form);
    } else if (req.method == "POST" && req.path == base + "revoke") {
      answer = realm.revoke(form);
    } else if ((req.method == "GET" || req.method == "POST") && req.path == base + "logout") {
      // Logout takes its parameters from one place: the query of a GET, the form of a POST. A
      // query on a POST is logged but not passed on.
      answer = realm.endSession(req.method == "GET" ? query : form);
    }
    res.status = answer.status;
    if (!answer.location.empty()) {
      res.set_header("Location", answer.location);
    }
    if (!answer.body.empty()) {
      res.set_content(answer.body, answer.contentType.c_str());
    }
  };
  // Catch-all patterns send unknown paths through the handler as well, so they reach the log
  // instead of getting the library's own 404.
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Patch(".*", handle);
  server.Delete(".*", handle);
  server.Options(".*", handle);

  // listen_after_bind() blocks until stop(), hence a thread of its own while main waits for the
  // signal. Every return from here on must stop the server and join first: destroying a joinable
  // std::thread terminates the process.
  std::thread serving([&server] { server.listen_after_bind(); });
  // A stop() that comes before the accept loop runs would be lost.
  while (!server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Announced only once the server is running, so whoever reads the port can connect at once.
  if (auto announced = tesselctl::testing::announcePort(chosen, portFile); !announced) {
    std::cerr << "tessel_test_provider: " << announced.error() << "\n";
    server.stop();
    serving.join();
    return 1;
  }

  tesselctl::testing::waitForStop(stop);
  // Joining before main returns matters because the handler refers to log, realm and base, which
  // are locals of main.
  server.stop();
  serving.join();
  return 0;
}
