// The service behind tessel_test_registry: a small registry for tests and
// demos that keeps tessels in a directory, can answer with seeded raw
// responses, can be told to refuse calls, and logs every request it gets.
// README.md in this folder describes the store, seed and log formats.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "ombra/kiv/tessel/tessel.grpc.pb.h"

namespace tessel_registry {

namespace tessel = ::ombra::kiv::tessel;

// A refusal the registry was told to give: every call of `method` ("Pull",
// "Push", "Check" or "*" for all three) fails with `code` and `message`.
struct Failure {
  std::string method;
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string message;
};

// Raw responses by tessel name, sent as they are in place of the store's.
struct Seeds {
  std::map<std::string, tessel::PullResponse> pull;
  std::map<std::string, tessel::PushResponse> push;
  std::map<std::string, tessel::CheckResponse> check;
};

struct Config {
  std::filesystem::path store;    // the tessels, one directory each
  std::filesystem::path logFile;  // one JSON line per request; empty: no log
  bool requireAuth = false;       // refuse calls without "authorization" metadata
  std::vector<Failure> failures;
  Seeds seeds;
  // How long every answer waits, as a registry far away would; a tessel's
  // own delay, by the request's tessel name, comes on top of it.
  std::chrono::milliseconds delay{0};
  std::map<std::string, std::chrono::milliseconds> tesselDelays;
};

// Parses a status code given by name ("NotFound") or number ("5").
std::optional<grpc::StatusCode> parseStatusCode(const std::string& text);

// Reads a seed file (README.md); the error says what is wrong with it.
std::optional<std::string> loadSeeds(const std::filesystem::path& file, Seeds& seeds);

class Registry final : public tessel::Tessel::Service {
 public:
  explicit Registry(Config config);

  grpc::Status Pull(grpc::ServerContext* context, const tessel::PullRequest* request,
                    tessel::PullResponse* response) override;
  grpc::Status Push(grpc::ServerContext* context, const tessel::PushRequest* request,
                    tessel::PushResponse* response) override;
  grpc::Status Check(grpc::ServerContext* context, const tessel::CheckRequest* request,
                     tessel::CheckResponse* response) override;

  // Ends every delay still being waited out, so that the server can shut
  // down without waiting for them.
  void stopWaiting();

 private:
  // Logs the request with its arrival time, waits the configured delay for
  // `tessel`, then applies the authorization requirement and the configured
  // failures; an OK status lets the call go on. Each call waits on its own
  // server thread, so delayed calls overlap.
  grpc::Status admit(const std::string& method, const std::string& tessel, const grpc::ServerContext& context,
                     const google::protobuf::Message& request);

  Config config_;
  std::mutex mutex_;  // the log and the store
  std::ofstream log_;
  std::mutex stopMutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

}  // namespace tessel_registry
