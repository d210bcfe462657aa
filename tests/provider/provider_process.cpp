#include "provider_process.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tesselctl::testing {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    out += out.empty() ? item : "," + item;
  }
  return out;
}

// The exit status once the child has ended, or nothing while it runs.
std::optional<int> exitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) {
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProviderProcess::ProviderProcess(const fs::path& workDir, ProviderOptions options) : realm_(options.realm) {
  fs::create_directories(workDir);
  log_ = workDir / "provider-requests.jsonl";
  stderr_ = workDir / "provider-stderr.txt";
  const fs::path portFile = workDir / "provider-port";
  fs::remove(portFile);

  std::vector<std::string> args = {providerBinary().string(),
                                   "--cert", options.certFile.string(),
                                   "--key", options.keyFile.string(),
                                   "--port", std::to_string(options.port),
                                   "--port-file", portFile.string(),
                                   "--log", log_.string(),
                                   "--realm", options.realm,
                                   "--client-id", options.clientId,
                                   "--token-lifetime", std::to_string(options.tokenLifetime.count()),
                                   "--refresh-lifetime", std::to_string(options.refreshLifetime.count())};
  if (options.roles) {
    args.insert(args.end(), {"--roles", joined(*options.roles)});
  } else {
    args.emplace_back("--no-resource-access");
  }
  if (options.authorizeError) {
    args.insert(args.end(), {"--authorize-error", *options.authorizeError});
  }

  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int out = ::open((workDir / "provider-stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

  // Generous: the provider makes an RSA key before it listens, and tests run side by side.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(portFile)) {
      port_ = std::stoi(readAll(portFile));
      return;
    }
    if (exitStatus(pid_)) {
      pid_ = -1;
      throw std::runtime_error("the test provider did not start: " + errorOutput());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  throw std::runtime_error("the test provider did not start in time: " + errorOutput());
}

ProviderProcess::~ProviderProcess() { stop(); }

int ProviderProcess::stop() {
  if (pid_ <= 0) {
    return -1;
  }
  const pid_t pid = std::exchange(pid_, -1);
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto status = exitStatus(pid)) {
      return *status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 128 + SIGKILL;
}

std::string ProviderProcess::endpoint(const std::string& name) const {
  return domain() + "/auth/realms/" + realm_ + "/protocol/openid-connect/" + name;
}

std::vector<ProviderRequest> ProviderProcess::requests() const {
  std::vector<ProviderRequest> requests;
  std::istringstream lines(readAll(log_));
  for (std::string line; std::getline(lines, line);) {
    if (lines.eof()) {
      break;  // a line still being written has no line feed yet
    }
    const nlohmann::json entry = nlohmann::json::parse(line);
    ProviderRequest request;
    request.method = entry.at("method").get<std::string>();
    request.path = entry.at("path").get<std::string>();
    request.query = entry.at("query").get<std::map<std::string, std::string>>();
    request.form = entry.at("form").get<std::map<std::string, std::string>>();
    if (entry.contains("referer")) {
      request.referer = entry.at("referer").get<std::string>();
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

std::string ProviderProcess::errorOutput() const { return readAll(stderr_); }

fs::path providerBinary() { return TESSEL_TEST_PROVIDER_BINARY; }

fs::path browserBinary() { return TESSEL_TEST_BROWSER_BINARY; }

fs::path chromiumDriver() { return TESSEL_TEST_CHROMIUM_DRIVER; }

int loopbackProviderPort() { return TESSELCTL_TEST_KEYCLOAK_PORT; }

}  // namespace tesselctl::testing
