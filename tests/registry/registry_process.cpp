/*
 * Turns a RegistryOptions into the command line and seed file of a child registry, starts it, and
 * reads its request log back as typed calls. The constructor settles the paths first, then
 * collects the arguments, and starts the server last, when everything it will read is on disk.
 * After that the two processes share only files: the log, which calls() parses afresh each time,
 * and the store directory. storeTessel writes into such a store directly, without going through a
 * running registry.
 */
#include "registry_process.hpp"

#include <cstdint>
#include <fstream>

#include "json_lines.hpp"

namespace tesselctl::testing {
namespace {

namespace fs = std::filesystem;

// The JSON text of each message is parsed again so that it nests as an object in the section;
// added as it is, it would become one quoted string.
template <typename M>
nlohmann::json seedSection(const std::map<std::string, M>& seeds) {
  nlohmann::json section = nlohmann::json::object();
  for (const auto& [name, response] : seeds) {
    section[name] = nlohmann::json::parse(messageToJson(response));
  }
  return section;
}

}  // namespace

RegistryProcess::RegistryProcess(const fs::path& workDir, RegistryOptions options) {
  fs::create_directories(workDir);
  // A store given by the caller is used where it lies, so pushes made during the test change it.
  store_ = options.storeDir.empty() ? workDir / "store" : options.storeDir;
  log_ = workDir / "registry-requests.jsonl";
  const fs::path portFile = workDir / "registry-port";

  // Port 0 lets the system choose, so tests can run side by side; the number comes back through
  // the port file.
  std::vector<std::string> args = {registryBinary().string(), "--store", store_.string(), "--port", "0", "--port-file",
                                   portFile.string(),         "--log",   log_.string()};
  // The certificate alone decides about TLS. The key has to be set with it, as the registry
  // refuses one without the other.
  if (!options.certFile.empty()) {
    args.insert(args.end(), {"--tls-cert", options.certFile.string(), "--tls-key", options.keyFile.string()});
  }
  if (options.requireAuth) {
    args.emplace_back("--require-auth");
  }
  // The message may hold colons, since the registry splits only at the first two; the method and
  // the code may not.
  for (const RegistryFailure& failure : options.failures) {
    args.insert(args.end(), {"--fail", failure.method + ":" + failure.code + ":" + failure.message});
  }
  if (options.delay.count() > 0) {
    args.insert(args.end(), {"--delay", std::to_string(options.delay.count())});
  }
  // Colons in the name do no harm here: the registry takes what follows the last one as the delay.
  for (const auto& [name, delay] : options.tesselDelays) {
    args.insert(args.end(), {"--delay-tessel", name + ":" + std::to_string(delay.count())});
  }
  if (!options.pullSeeds.empty() || !options.pushSeeds.empty() || !options.checkSeeds.empty()) {
    // The braces make an object, since each element is a pair that starts with a string. Sections
    // without seeds are written as empty objects, which the registry accepts.
    const nlohmann::json seeds = {{"pull", seedSection(options.pullSeeds)},
                                  {"push", seedSection(options.pushSeeds)},
                                  {"check", seedSection(options.checkSeeds)}};
    const fs::path seedFile = workDir / "registry-seeds.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the registry starts and reads it.
    std::ofstream(seedFile, std::ios::binary) << seeds.dump(2);
    args.insert(args.end(), {"--seed", seedFile.string()});
  }

  server_.emplace("registry", std::move(args), workDir, portFile);
}

std::vector<LoggedCall> RegistryProcess::calls() const {
  std::vector<LoggedCall> calls;
  // A log line that lacks one of the fields makes at() throw instead of giving a half-filled call.
  for (const nlohmann::json& entry : readJsonLines(log_)) {
    LoggedCall call;
    call.method = entry.at("method").get<std::string>();
    call.request = entry.at("request");
    // The log holds microseconds since the epoch of the system clock, the unit in which
    // Registry::admit writes them.
    call.received =
        std::chrono::system_clock::time_point(std::chrono::microseconds(entry.at("received").get<std::int64_t>()));
    for (const auto& [key, values] : entry.at("metadata").items()) {
      call.metadata[key] = values.get<std::vector<std::string>>();
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string RegistryProcess::errorOutput() const { return server_->errorOutput(); }

void storeTessel(const fs::path& storeDir, const std::string& name, const std::string& fileName,
                 const std::string& body, const std::vector<std::string>& dependencies) {
  const fs::path dir = storeDir / name;
  fs::create_directories(dir);
  // The body is written byte for byte; line ends are not adapted as they are for a pushed file.
  std::ofstream(dir / fileName, std::ios::binary | std::ios::trunc) << body;
  if (!dependencies.empty()) {
    std::ofstream deps(dir / "dependencies", std::ios::binary | std::ios::trunc);
    // One name per line, the form that readStored reads back.
    for (const auto& dependency : dependencies) {
      deps << dependency << "\n";
    }
  }
}

fs::path sampleStoreDir() { return TESSEL_TEST_REGISTRY_SAMPLES; }

fs::path registryBinary() { return TESSEL_TEST_REGISTRY_BINARY; }

}  // namespace tesselctl::testing
