// Runs tessel_test_registry as a child process for a test: a fresh store,
// seed file, log and port file in a directory of the test's own, the port
// chosen by the system. The registry stops when this object goes (or, should
// the test process die, with it).
//
//   TempDir dir;
//   RegistryOptions options;
//   options.requireAuth = true;
//   RegistryProcess registry(dir.path(), options);
//   options().address = registry.address();
//   ... make calls ...
//   EXPECT_EQ(registry.calls().at(0).metadata.at("authorization").at(0), "bearer t");
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "message_json.hpp"
#include "ombra/kiv/tessel/tessel.pb.h"
#include "server_process.hpp"

namespace tesselctl::testing {

// A refusal the registry gives to every call of `method` ("Pull", "Push",
// "Check" or "*"): `code` is a status name such as "NotFound" or a number.
struct RegistryFailure {
  std::string method;
  std::string code;
  std::string message;
};

struct RegistryOptions {
  // TLS with this server certificate and key (makeTestCa gives a pair for
  // localhost and 127.0.0.1); both empty: plaintext HTTP/2.
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
  // The store, used in place (pushes write into it); empty: a fresh empty
  // store in the work directory. Copy sampleStoreDir() before using it here.
  std::filesystem::path storeDir;
  // Calls without "authorization" metadata fail with Unauthenticated "missing token".
  bool requireAuth = false;
  std::vector<RegistryFailure> failures;
  // Raw responses by tessel name, sent in place of the store's answer.
  // Pull seeds take any name and any content (unsafe paths, no file...);
  // Push and Check seeds answer only requests that pass validation.
  std::map<std::string, ombra::kiv::tessel::PullResponse> pullSeeds;
  std::map<std::string, ombra::kiv::tessel::PushResponse> pushSeeds;
  std::map<std::string, ombra::kiv::tessel::CheckResponse> checkSeeds;
  // Every answer waits `delay`; answers about a tessel named in
  // `tesselDelays` (by the request's tessel name) wait that much more.
  // Calls wait side by side, as over a long network path.
  std::chrono::milliseconds delay{0};
  std::map<std::string, std::chrono::milliseconds> tesselDelays;
};

// One request as the registry logged it, before answering it.
struct LoggedCall {
  std::string method;      // "Pull", "Push" or "Check"
  nlohmann::json request;  // the request's protobuf JSON form (bytes in base64, defaults left out)
  // The call metadata as received: lower-case keys, values in arrival order,
  // gRPC's own entries ("user-agent"...) included.
  std::map<std::string, std::vector<std::string>> metadata;
  // When the call arrived, before any delay: calls that overlapped arrived
  // within one delay of each other.
  std::chrono::system_clock::time_point received;

  // The request decoded into its message type, e.g. requestAs<PushRequest>().
  template <typename Message>
  Message requestAs() const {
    Message message;
    messageFromJson(request.dump(), message);
    return message;
  }
};

class RegistryProcess {
 public:
  // Starts the registry and waits until it listens; throws std::runtime_error
  // (with the registry's standard error) when it does not come up.
  explicit RegistryProcess(const std::filesystem::path& workDir, RegistryOptions options = {});
  RegistryProcess(const RegistryProcess&) = delete;
  RegistryProcess& operator=(const RegistryProcess&) = delete;

  int port() const { return server_->port(); }
  // "127.0.0.1:<port>", the form --address takes.
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  const std::filesystem::path& storeDir() const { return store_; }
  // Every request logged so far, oldest first.
  std::vector<LoggedCall> calls() const;
  // What the registry wrote to standard error (gRPC's own log lines included).
  std::string errorOutput() const;

 private:
  std::optional<ServerProcess> server_;
  std::filesystem::path store_;
  std::filesystem::path log_;
};

// Writes a tessel into a store the way the registry keeps it: directory
// <storeDir>/<name>/ with the file, and a "dependencies" file when there are any.
void storeTessel(const std::filesystem::path& storeDir, const std::string& name, const std::string& fileName,
                 const std::string& body, const std::vector<std::string>& dependencies = {});

// The sample tessels of the repository (tests/registry/samples/store).
std::filesystem::path sampleStoreDir();

// The tessel_test_registry executable.
std::filesystem::path registryBinary();

}  // namespace tesselctl::testing
