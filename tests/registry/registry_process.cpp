#include "registry_process.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesselctl::testing {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

template <typename M>
nlohmann::json seedSection(const std::map<std::string, M>& seeds) {
  nlohmann::json section = nlohmann::json::object();
  for (const auto& [name, response] : seeds) {
    std::string json;
    (void)google::protobuf::util::MessageToJsonString(response, &json);
    section[name] = nlohmann::json::parse(json);
  }
  return section;
}

// The registry's exit, or nothing while it runs.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

RegistryProcess::RegistryProcess(const fs::path& workDir, RegistryOptions options) {
  fs::create_directories(workDir);
  store_ = options.storeDir.empty() ? workDir / "store" : options.storeDir;
  log_ = workDir / "registry-requests.jsonl";
  stderr_ = workDir / "registry-stderr.txt";
  const fs::path portFile = workDir / "registry-port";
  fs::remove(portFile);

  std::vector<std::string> args = {registryBinary().string(), "--store", store_.string(), "--port", "0",
                                   "--port-file", portFile.string(), "--log", log_.string()};
  if (!options.certFile.empty()) {
    args.insert(args.end(), {"--tls-cert", options.certFile.string(), "--tls-key", options.keyFile.string()});
  }
  if (options.requireAuth) {
    args.emplace_back("--require-auth");
  }
  for (const RegistryFailure& failure : options.failures) {
    args.insert(args.end(), {"--fail", failure.method + ":" + failure.code + ":" + failure.message});
  }
  if (!options.pullSeeds.empty() || !options.pushSeeds.empty() || !options.checkSeeds.empty()) {
    const nlohmann::json seeds = {{"pull", seedSection(options.pullSeeds)},
                                  {"push", seedSection(options.pushSeeds)},
                                  {"check", seedSection(options.checkSeeds)}};
    const fs::path seedFile = workDir / "registry-seeds.json";
    std::ofstream(seedFile, std::ios::binary) << seeds.dump(2);
    args.insert(args.end(), {"--seed", seedFile.string()});
  }

  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int out = ::open((workDir / "registry-stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec: the test has threads.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) _exit(125);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out);
  ::close(err);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(portFile)) {
      port_ = std::stoi(readAll(portFile));
      return;
    }
    if (exited(pid_)) {
      pid_ = -1;
      throw std::runtime_error("the test registry did not start: " + errorOutput());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  throw std::runtime_error("the test registry did not start in time: " + errorOutput());
}

RegistryProcess::~RegistryProcess() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited(pid_)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<LoggedCall> RegistryProcess::calls() const {
  std::vector<LoggedCall> calls;
  std::istringstream lines(readAll(log_));
  for (std::string line; std::getline(lines, line);) {
    if (lines.eof()) {
      break;  // a line still being written has no line feed yet
    }
    const nlohmann::json entry = nlohmann::json::parse(line);
    LoggedCall call;
    call.method = entry.at("method").get<std::string>();
    call.request = entry.at("request");
    for (const auto& [key, values] : entry.at("metadata").items()) {
      call.metadata[key] = values.get<std::vector<std::string>>();
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string RegistryProcess::errorOutput() const { return readAll(stderr_); }

void storeTessel(const fs::path& storeDir, const std::string& name, const std::string& fileName,
                 const std::string& body, const std::vector<std::string>& dependencies) {
  const fs::path dir = storeDir / name;
  fs::create_directories(dir);
  std::ofstream(dir / fileName, std::ios::binary | std::ios::trunc) << body;
  if (!dependencies.empty()) {
    std::ofstream deps(dir / "dependencies", std::ios::binary | std::ios::trunc);
    for (const auto& dependency : dependencies) {
      deps << dependency << "\n";
    }
  }
}

fs::path sampleStoreDir() { return TESSEL_TEST_REGISTRY_SAMPLES; }

fs::path registryBinary() { return TESSEL_TEST_REGISTRY_BINARY; }

}  // namespace tesselctl::testing
