#include <cstddef>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "actions.hpp"
#include "client.hpp"
#include "errors.hpp"
#include "manifest.hpp"
#include "options.hpp"
#include "workspace.hpp"

namespace tesselctl::commands {
namespace {

using ombra::kiv::tessel::PullRequest;
using ombra::kiv::tessel::PullResponse;

// Pull calls running side by side. Each waits a round trip for the
// registry; a few are enough to hide the wait, and the bound keeps the
// answers held in memory few.
constexpr std::size_t kPullsInFlight = 16;

// The names to pull: the one given, or those of the manifest, consumed
// tessels first, each list in file order, repeats kept.
std::vector<std::string> namesToPull(const Args& args) {
  if (!args.empty()) {
    return {args.front()};
  }
  const kivYml manifest = checked(readKIVYml(options().basePath));
  std::vector<std::string> names;
  for (const auto& service : manifest.Tessel.Consumes) {
    names.push_back(service.Name);
  }
  for (const auto& service : manifest.Tessel.Provides) {
    names.push_back(service.Name);
  }
  return names;
}

// The registry's answer decides file names and directories in the
// workspace, so all of it is checked before any of it is written.
void checkResponse(const std::string& name, const PullResponse& response) {
  if (!response.has_proto_file()) {
    check("the registry sent no file for tessel " + name);
  }
  checked(checkRegistryFileName(response.proto_file().name()));
  for (const auto& dependency : response.dependencies()) {
    if (!dependency.has_proto_file()) {
      check("the registry sent a dependency of tessel " + name + " without a file");
    }
    checked(checkRegistryDependencyPath(dependency.path()));
    checked(checkRegistryFileName(dependency.proto_file().name()));
  }
}

}  // namespace

void runPull(const Args& args) {
  const std::vector<std::string> names = namesToPull(args);
  if (names.empty()) {
    std::cout << "no tessel in kiv.yml\n";
    throw EarlyExit(0);
  }
  const TesselClient client = checked(getClient());
  // Declared after the client: on every way out, a failure included, the
  // calls still running are cancelled and waited for before the channel goes.
  std::deque<PendingPull> window;
  std::size_t started = 0;
  auto startNext = [&] {
    PullRequest request;
    request.mutable_tessel_name()->set_value(names[started++]);
    window.push_back(client.startPull(RequestContext{}, request));
  };
  while (started < names.size() && window.size() < kPullsInFlight) {
    startNext();
  }
  // Answers are taken in list order, whatever order they arrived in, so
  // the review, the writes and the first failure come as if fetched one by one.
  for (const auto& name : names) {
    const PullResponse response = checked(window.front().get());
    window.pop_front();
    if (started < names.size()) {
      startNext();  // fetching goes on while this answer is reviewed
    }
    checkResponse(name, response);
    if (writeTessel(name, response.proto_file())) {
      for (const auto& dependency : response.dependencies()) {
        writeProto(dependency.path(), dependency.proto_file());
      }
    }
  }
}

}  // namespace tesselctl::commands
