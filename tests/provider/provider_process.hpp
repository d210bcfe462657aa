// Runs tessel_test_provider as a child process for a test: log, port file
// and output in a directory of the test's own. The provider stops when this
// object goes (or, should the test process die, with it).
//
//   TempDir dir;
//   const TestCa ca = makeTestCa(dir.path());
//   ProviderOptions options;
//   options.certFile = ca.certFile;
//   options.keyFile = ca.keyFile;
//   options.roles = std::vector<std::string>{"dev-2210", "admin"};
//   ProviderProcess provider(dir / "provider", options);
//   ... run the program with SSL_CERT_FILE=ca.caFile and BROWSER=browserBinary() ...
//   EXPECT_EQ(provider.requests().at(0).query.at("response_type"), "token id_token");
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server_process.hpp"

namespace tesselctl::testing {

struct ProviderOptions {
  // TLS with this server certificate and key (makeTestCa gives a pair for
  // localhost and 127.0.0.1). Required.
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
  // 0: a free port chosen by the system. The loopback build of the program
  // expects loopbackProviderPort() and the realm "test"; tests that serve
  // that port hold the CTest resource lock "port_<port>".
  int port = 0;
  std::string realm = "test";
  std::string clientId = "ombra-tessel-cli";
  // Roles of the backend client in "resource_access"; nullopt: the tokens
  // carry no "resource_access" claim at all.
  std::optional<std::vector<std::string>> roles = std::vector<std::string>{"dev-2210"};
  // "exp" of ID and access tokens is issue time plus this; negative values
  // give tokens that are already expired.
  std::chrono::seconds tokenLifetime{300};
  std::chrono::seconds refreshLifetime{1800};
  // When set, every valid authorization request is answered with error
  // "access_denied" and this description.
  std::optional<std::string> authorizeError;
  // The device login: the interval and code lifetime the device endpoint
  // names, the user's answer to each poll ("pending", "slow_down",
  // "approve", "deny", "expire"; the last one repeats), and a "nonce" for its ID tokens.
  std::chrono::seconds deviceInterval{1};
  std::chrono::seconds deviceLifetime{600};
  std::vector<std::string> deviceAnswers{"approve"};
  std::optional<std::string> deviceNonce;
};

// One request as the provider logged it, before answering it.
struct ProviderRequest {
  std::string method;                        // "GET", "POST", ...
  std::string path;                          // e.g. "/auth/realms/test/protocol/openid-connect/auth"
  std::map<std::string, std::string> query;  // decoded ("+" as a blank); first value of a repeated key
  std::map<std::string, std::string> form;   // decoded form body fields (POST with a form body)
  std::optional<std::string> referer;
};

class ProviderProcess {
 public:
  // Starts the provider and waits until it listens; throws std::runtime_error
  // (with the provider's standard error) when it does not come up.
  ProviderProcess(const std::filesystem::path& workDir, ProviderOptions options);
  ProviderProcess(const ProviderProcess&) = delete;
  ProviderProcess& operator=(const ProviderProcess&) = delete;

  int port() const { return server_->port(); }
  // "https://localhost:<port>", the provider's domain as the program takes it.
  std::string domain() const { return "https://localhost:" + std::to_string(port()); }
  const std::string& realm() const { return realm_; }
  // domain() + "/auth/realms/<realm>/protocol/openid-connect/<endpoint>",
  // endpoint "auth", "token", "certs", "auth/device", "revoke" or "logout".
  std::string endpoint(const std::string& name) const;
  // Every request logged so far, oldest first.
  std::vector<ProviderRequest> requests() const;
  // What the provider wrote to standard error.
  std::string errorOutput() const;
  // Sends SIGTERM and gives the exit status (128 + signal when killed,
  // after five seconds without an exit). Later calls give -1.
  int stop();

 private:
  std::optional<ServerProcess> server_;
  std::string realm_;
  std::filesystem::path log_;
};

// The tessel_test_provider executable.
std::filesystem::path providerBinary();

// The tessel_test_browser executable (a BROWSER that answers without a browser).
std::filesystem::path browserBinary();

// chromium-browser.sh (a BROWSER that runs headless Chromium).
std::filesystem::path chromiumDriver();

// The provider port of the loopback build of the program.
int loopbackProviderPort();

}  // namespace tesselctl::testing
