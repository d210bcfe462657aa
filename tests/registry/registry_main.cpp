// tessel_test_registry: a registry on 127.0.0.1 for tests and demos.
// Usage and formats: README.md in this folder.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <pthread.h>

#include "file_text.hpp"
#include "registry_service.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tessel_test_registry --store DIR [--port N] [--port-file FILE]\n"
    "           [--tls-cert FILE --tls-key FILE] [--seed FILE] [--log FILE]\n"
    "           [--require-auth] [--fail METHOD:CODE:MESSAGE]...\n"
    "           [--delay MS] [--delay-tessel NAME:MS]...\n";

// Gives the exit status for a bad command line, 2; failures while starting up return 1 instead.
int usage(const std::string& complaint) {
  std::cerr << "tessel_test_registry: " << complaint << "\n" << kUsage;
  return 2;
}

// A delay in milliseconds: digits only, at most a minute.
std::optional<std::chrono::milliseconds> parseDelay(const std::string& text) {
  // The length limit comes before stoi, so the number cannot overflow an int. "99999" gets past it
  // and is refused by the range check below; "-5" and "1s" fail on their non-digits.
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

int main(int argc, char** argv) {
  tessel_registry::Config config;
  int port = 0;
  fs::path portFile, certFile, keyFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Taking a value also moves i past it, so the loop does not read that value as the next
    // argument. It must be called once for each option.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    // Options without a value have to be handled before the common fetch below, which would
    // swallow the argument after them.
    if (arg == "--require-auth") {
      config.requireAuth = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (!(v = value())) {
      return usage("missing value for " + arg);
    }
    if (arg == "--store") {
      config.store = *v;
    } else if (arg == "--port") {
      try {
        port = std::stoi(*v);
      } catch (const std::exception&) {
        return usage("bad port " + *v);
      }
    } else if (arg == "--port-file") {
      portFile = *v;
    } else if (arg == "--tls-cert") {
      certFile = *v;
    } else if (arg == "--tls-key") {
      keyFile = *v;
    } else if (arg == "--log") {
      config.logFile = *v;
    } else if (arg == "--seed") {
      // Seeds are added to those already loaded: with several --seed options, a later entry for
      // the same call and name replaces the earlier one.
      if (auto err = tessel_registry::loadSeeds(*v, config.seeds)) {
        return usage("bad seed file: " + *err);
      }
    } else if (arg == "--fail") {
      // Only the first two colons separate, so the message may hold more. In "Pull:NotFound:no
      // file: x" they are at 4 and 13, the code is the 8 characters from 5 on, and the message is
      // "no file: x".
      const auto first = v->find(':');
      const auto second = first == std::string::npos ? first : v->find(':', first + 1);
      if (second == std::string::npos) {
        return usage("--fail wants METHOD:CODE:MESSAGE, got " + *v);
      }
      tessel_registry::Failure failure;
      failure.method = v->substr(0, first);
      const auto code = tessel_registry::parseStatusCode(v->substr(first + 1, second - first - 1));
      if (!code || !(failure.method == "*" || failure.method == "Pull" || failure.method == "Push" ||
                     failure.method == "Check")) {
        return usage("bad --fail " + *v);
      }
      failure.code = *code;
      failure.message = v->substr(second + 1);
      // The order of the options is kept, because the registry answers with the first failure that
      // fits the method.
      config.failures.push_back(failure);
    } else if (arg == "--delay") {
      const auto delay = parseDelay(*v);
      if (!delay) {
        return usage("bad --delay " + *v + " (milliseconds, at most 60000)");
      }
      config.delay = *delay;
    } else if (arg == "--delay-tessel") {
      // A name may hold colons: the delay is what follows the last one.
      const auto colon = v->rfind(':');
      // "a:b:250" gives the name "a:b" and 250 ms. The test for npos must come first, since npos +
      // 1 wraps to 0 and would parse the whole text.
      const auto delay = colon == std::string::npos ? std::nullopt : parseDelay(v->substr(colon + 1));
      if (!delay || colon == 0) {
        return usage("--delay-tessel wants NAME:MS, got " + *v);
      }
      config.tesselDelays[v->substr(0, colon)] = *delay;
    } else {
      return usage("unknown argument " + arg);
    }
  }
  if (config.store.empty()) {
    return usage("--store is required");
  }
  // True when exactly one of the two is given.
  if (certFile.empty() != keyFile.empty()) {
    return usage("--tls-cert and --tls-key go together");
  }
  std::error_code ec;
  fs::create_directories(config.store, ec);

  // Termination signals are taken by sigwait below; the server's threads
  // inherit the mask, so none of them is interrupted.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  // This has to precede the server's construction, as threads that already run would keep their
  // old mask.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (!certFile.empty()) {
    grpc::SslServerCredentialsOptions tls;
    // The pair takes the private key first and the certificate second.
    tls.pem_key_cert_pairs.push_back({tesselctl::testing::readText(keyFile), tesselctl::testing::readText(certFile)});
    credentials = grpc::SslServerCredentials(tls);
  }
  // Declared before the server, which holds only a pointer to it, so the registry is destroyed
  // after the server.
  tessel_registry::Registry registry(config);
  grpc::ServerBuilder builder;
  int chosen = 0;
  // Port 0 lets the system choose. The port actually bound is written to `chosen` by
  // BuildAndStart, and it stays 0 when binding fails.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), credentials, &chosen);
  builder.RegisterService(&registry);
  const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || chosen == 0) {
    std::cerr << "tessel_test_registry: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }

  // Printed once the server listens and flushed at once, so whoever reads this line can connect
  // straight away.
  std::cout << chosen << std::endl;
  if (!portFile.empty()) {
    // Written whole and renamed, so a reader never sees half a number.
    const fs::path partial = portFile.string() + ".partial";
    // The temporary stream is closed at the end of this statement, which puts the number on disk
    // before the rename.
    std::ofstream(partial) << chosen << "\n";
    fs::rename(partial, portFile, ec);
    if (ec) {
      std::cerr << "tessel_test_registry: cannot write " << portFile << ": " << ec.message() << "\n";
      return 1;
    }
  }

  int signal = 0;
  sigwait(&stop, &signal);
  // Calls still sitting out a delay are woken first. Otherwise a handler with a 60000 ms delay
  // would hold up the shutdown far beyond its deadline of one second.
  registry.stopWaiting();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  return 0;
}
