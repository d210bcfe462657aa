#include <iostream>

#include "actions.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "login_summary.hpp"

namespace tesselctl::commands {

// Reads the token cache alone: no network, not even the daily update check.
void runWhoami(const Args& /*args*/) {
  auth::Client client = registryAuthClient();
  const std::optional<auth::Response> tokens = client.LoggedIn(registryScopes());
  if (!tokens) {
    throw FatalError("not logged in");
  }
  printLoginSummary(std::cout, *tokens);
}

}  // namespace tesselctl::commands
