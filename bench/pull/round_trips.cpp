// round_trips ADDRESS PREFIX COUNT: the floor under a whole-process pull of
// COUNT tessels: process start-up, one plaintext channel, and COUNT bare Pull
// calls for PREFIX001, PREFIX002, ... with nothing written. run.sh times
// `tesselctl pull` of the same manifest against it.
#include <cstdio>
#include <iostream>
#include <string>

#include "commands/client.hpp"
#include "commands/options.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: round_trips ADDRESS PREFIX COUNT\n";
    return 2;
  }
  using namespace tesselctl::commands;
  options().address = argv[1];
  options().insecure = true;
  auto client = getClient();
  if (!client) {
    std::cerr << client.error() << "\n";
    return 1;
  }
  const int count = std::stoi(argv[3]);
  for (int i = 1; i <= count; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%03d", i);
    ombra::kiv::tessel::PullRequest request;
    request.mutable_tessel_name()->set_value(argv[2] + std::string(suffix));
    const auto response = client->Pull(RequestContext{}, request);
    if (!response) {
      std::cerr << response.error().text() << "\n";
      return 1;
    }
  }
  return 0;
}
