// tessel_test_registry: a registry on 127.0.0.1 for tests and demos.
// Usage and formats: README.md in this folder.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "registry_service.hpp"
#include "server_main.hpp"

namespace {

namespace fs = std::filesystem;

// Shown by usageError and also handed to readServerArguments. It is kept by hand beside the flag
// definitions in main, so a new flag has to be added in both places.
constexpr const char* kUsage =
    "usage: tessel_test_registry --store DIR [--port N] [--port-file FILE]\n"
    "           [--tls-cert FILE --tls-key FILE] [--seed FILE] [--log FILE]\n"
    "           [--require-auth] [--fail METHOD:CODE:MESSAGE]...\n"
    "           [--delay MS] [--delay-tessel NAME:MS]...\n";

// The returned value becomes the exit code of main, so every refused argument ends the run before
// the server is built.
int usage(const std::string& complaint) {
  return tesselctl::testing::usageError("tessel_test_registry", kUsage, complaint);
}

// A delay in milliseconds: digits only, at most a minute.
std::optional<std::chrono::milliseconds> parseDelay(const std::string& text) {
  // Five digits are enough for the limit and keep std::stoi within int. "60000" passes both
  // checks, "60001" passes this one and fails the next, and "-5" or "1.5" fail here on their
  // characters.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int ms = std::stoi(text);
  if (ms > 60000) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace

// Arguments are read and checked in full before the store directory is made, the signals are
// blocked or a port is opened, so a bad command line leaves nothing behind.
int main(int argc, char** argv) {
  tessel_registry::Config config;
  int port = 0;
  fs::path portFile, certFile, keyFile;
  std::string store, portText, portFileText, certText, keyText, seedFile, logFile, delayText;
  std::vector<std::string> failures, tesselDelays;
  // The result has three outcomes: an error, false for a run that is already finished, and true to
  // go on. The flags are bound by reference to the locals above, which therefore have to outlive
  // this call. Only requireAuth goes straight into config; the other values arrive as text and are
  // converted below.
  const auto read = tesselctl::testing::readServerArguments(
      "tessel_test_registry", kUsage, argc, argv, [&](tesselctl::cli::Command& root) {
        using tesselctl::cli::FlagScope;
        root.addTextFlag(FlagScope::Local, store, "store", '\0', "", "the tessel store");
        tesselctl::testing::addListenFlags(root, portText, portFileText);
        root.addTextFlag(FlagScope::Local, certText, "tls-cert", '\0', "", "PEM certificate: serve TLS");
        root.addTextFlag(FlagScope::Local, keyText, "tls-key", '\0', "", "PEM key of the certificate");
        root.addTextFlag(FlagScope::Local, seedFile, "seed", '\0', "", "raw responses by tessel name");
        root.addTextFlag(FlagScope::Local, logFile, "log", '\0', "", "the JSON-lines call log");
        root.addBoolFlag(FlagScope::Local, config.requireAuth, "require-auth", '\0', false,
                         "refuse calls without a bearer token");
        root.addTextListFlag(FlagScope::Local, failures, "fail", '\0', "METHOD:CODE:MESSAGE, any number of times");
        root.addTextFlag(FlagScope::Local, delayText, "delay", '\0', "", "milliseconds before every answer");
        root.addTextListFlag(FlagScope::Local, tesselDelays, "delay-tessel", '\0', "NAME:MS, any number of times");
      });
  if (!read) {
    return usage(read.error());
  }
  if (!*read) {
    return 0;
  }
  config.store = store;
  portFile = portFileText;
  certFile = certText;
  keyFile = keyText;
  config.logFile = logFile;
  // Without the flag the port stays 0, which asks the system for a free one; the real number then
  // comes back through `chosen`.
  if (!portText.empty()) {
    try {
      port = std::stoi(portText);
    } catch (const std::exception&) {
      return usage("bad port " + portText);
    }
  }
  if (!seedFile.empty()) {
    // A returned value is the error text; an empty optional means that the seeds were loaded.
    if (auto err = tessel_registry::loadSeeds(seedFile, config.seeds)) {
      return usage("bad seed file: " + *err);
    }
  }
  // Splits at the first two colons only, so the message may hold more of them: "Pull:NotFound:no
  // such: x" gives "Pull", "NotFound" and "no such: x". When the first colon is missing, `second`
  // takes over npos, and one check covers both cases.
  for (const std::string& v : failures) {
    const auto first = v.find(':');
    const auto second = first == std::string::npos ? first : v.find(':', first + 1);
    if (second == std::string::npos) {
      return usage("--fail wants METHOD:CODE:MESSAGE, got " + v);
    }
    tessel_registry::Failure failure;
    failure.method = v.substr(0, first);
    const auto code = tessel_registry::parseStatusCode(v.substr(first + 1, second - first - 1));
    // Method names are compared exactly, case included, because admit later compares them the same
    // way with the names that the handlers pass.
    if (!code ||
        !(failure.method == "*" || failure.method == "Pull" || failure.method == "Push" || failure.method == "Check")) {
      return usage("bad --fail " + v);
    }
    failure.code = *code;
    failure.message = v.substr(second + 1);
    // The order of the command line is kept, and it matters: admit answers with the first entry
    // that matches, so a "*" placed in front hides those after it.
    config.failures.push_back(failure);
  }
  if (!delayText.empty()) {
    const auto delay = parseDelay(delayText);
    if (!delay) {
      return usage("bad --delay " + delayText + " (milliseconds, at most 60000)");
    }
    config.delay = *delay;
  }
  for (const std::string& v : tesselDelays) {
    // A name may hold colons: the delay is what follows the last one.
    const auto colon = v.rfind(':');
    // "a:b:250" gives the name "a:b" and 250 ms. Text without a colon has no delay, and ":250" is
    // caught below because its name would be empty.
    const auto delay = colon == std::string::npos ? std::nullopt : parseDelay(v.substr(colon + 1));
    if (!delay || colon == 0) {
      return usage("--delay-tessel wants NAME:MS, got " + v);
    }
    // When a name is given twice, the later delay replaces the earlier one.
    config.tesselDelays[v.substr(0, colon)] = *delay;
  }
  if (config.store.empty()) {
    return usage("--store is required");
  }
  // The two emptiness tests differ exactly when one file is given without the other; from here on,
  // testing certFile alone decides about TLS.
  if (certFile.empty() != keyFile.empty()) {
    return usage("--tls-cert and --tls-key go together");
  }
  std::error_code ec;
  // A directory that already exists is no error, so a store can be used again with its contents.
  fs::create_directories(config.store, ec);

  // Termination signals are taken by sigwait below; the server's threads
  // inherit the mask, so none of them is interrupted.
  const sigset_t stop = tesselctl::testing::blockStopSignals();

  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (!certFile.empty()) {
    grpc::SslServerCredentialsOptions tls;
    // The pair takes the private key first and the certificate second, the reverse of the order of
    // the flags.
    tls.pem_key_cert_pairs.push_back({tesselctl::testing::readText(keyFile), tesselctl::testing::readText(certFile)});
    credentials = grpc::SslServerCredentials(tls);
  }
  // Declared before the server, and so destroyed after it: the builder keeps only a pointer to the
  // service.
  tessel_registry::Registry registry(config);
  grpc::ServerBuilder builder;
  // Filled in by BuildAndStart, not by AddListeningPort. It stays 0 when the address could not be
  // bound, which is why it is tested together with the server pointer.
  int chosen = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), credentials, &chosen);
  builder.RegisterService(&registry);
  const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || chosen == 0) {
    std::cerr << "tessel_test_registry: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }

  // Comes after the server has started, so whoever learns the port from here can connect at once.
  if (auto announced = tesselctl::testing::announcePort(chosen, portFile); !announced) {
    std::cerr << "tessel_test_registry: " << announced.error() << "\n";
    return 1;
  }

  tesselctl::testing::waitForStop(stop);
  // Wakes the calls that sit in a delay before the shutdown begins. Shutdown waits for running
  // handlers even past its deadline, so without this a delay of 60000 ms could hold the exit up
  // for a minute.
  registry.stopWaiting();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  return 0;
}
