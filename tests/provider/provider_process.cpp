/*
 * Turns ProviderOptions into a command line for the provider executable, starts it through
 * ServerProcess and reads its request log back as ProviderRequest values. The constructor does the
 * starting; after that the two sides share just the files in workDir, and requests() parses the
 * log anew on every call. The flags written here and the JSON keys read here must match those of
 * the provider's main.
 */
#include "provider_process.hpp"

#include <nlohmann/json.hpp>

#include "json_lines.hpp"

namespace tesselctl::testing {
namespace {

namespace fs = std::filesystem;

// The reverse of the provider's comma splitting: {"dev-2210", "admin"} gives "dev-2210,admin", and
// an empty list gives "". An item that itself contains a comma would arrive as two.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    out += out.empty() ? item : "," + item;
  }
  return out;
}

}  // namespace

ProviderProcess::ProviderProcess(const fs::path& workDir, ProviderOptions options) : realm_(options.realm) {
  fs::create_directories(workDir);
  // The provider appends to this file, so a second provider in the same workDir adds to the first
  // one's entries and requests() returns both.
  log_ = workDir / "provider-requests.jsonl";
  const fs::path portFile = workDir / "provider-port";

  std::vector<std::string> args = {providerBinary().string(),
                                   "--cert",
                                   options.certFile.string(),
                                   "--key",
                                   options.keyFile.string(),
                                   "--port",
                                   std::to_string(options.port),
                                   "--port-file",
                                   portFile.string(),
                                   "--log",
                                   log_.string(),
                                   "--realm",
                                   options.realm,
                                   "--client-id",
                                   options.clientId,
                                   "--token-lifetime",
                                   std::to_string(options.tokenLifetime.count()),
                                   "--refresh-lifetime",
                                   std::to_string(options.refreshLifetime.count())};
  // An empty list is passed as --roles "" and stays a list without roles; only nullopt drops the
  // claim.
  if (options.roles) {
    args.insert(args.end(), {"--roles", joined(*options.roles)});
  } else {
    args.emplace_back("--no-resource-access");
  }
  if (options.authorizeError) {
    args.insert(args.end(), {"--authorize-error", *options.authorizeError});
  }
  args.insert(args.end(),
              {"--device-interval", std::to_string(options.deviceInterval.count()), "--device-lifetime",
               std::to_string(options.deviceLifetime.count()), "--device-answers", joined(options.deviceAnswers)});
  if (options.deviceNonce) {
    args.insert(args.end(), {"--device-nonce", *options.deviceNonce});
  }

  // server_ is an optional because the process can start only when the arguments are complete,
  // after the initializer list has run.
  server_.emplace("provider", std::move(args), workDir, portFile);
}

// server_ keeps its value after the stop, so the accessors that go through it do not meet an empty
// optional.
int ProviderProcess::stop() { return server_->stop(); }

std::string ProviderProcess::endpoint(const std::string& name) const {
  return domain() + "/auth/realms/" + realm_ + "/protocol/openid-connect/" + name;
}

std::vector<ProviderRequest> ProviderProcess::requests() const {
  std::vector<ProviderRequest> requests;
  // at() throws when a key is missing, so a change in the log format shows up as an error, not as
  // empty fields.
  for (const nlohmann::json& entry : readJsonLines(log_)) {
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

std::string ProviderProcess::errorOutput() const { return server_->errorOutput(); }

// This path and the values below are macros, fixed when the code is compiled.
fs::path providerBinary() { return TESSEL_TEST_PROVIDER_BINARY; }

fs::path browserBinary() { return TESSEL_TEST_BROWSER_BINARY; }

fs::path chromiumDriver() { return TESSEL_TEST_CHROMIUM_DRIVER; }

int loopbackProviderPort() { return TESSELCTL_TEST_KEYCLOAK_PORT; }

}  // namespace tesselctl::testing
