#include <iostream>

#include "actions.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "login_summary.hpp"

namespace tesselctl::commands {

// Logs in the way push and check do (cache, refresh, then the browser or the
// device login) and calls no registry.
void runLogin(const Args& /*args*/) {
  auth::Client client = registryAuthClient();
  auto tokens = client.Authenticate(registryScopes());
  if (!tokens) {
    throw FatalError("could not perform authentication:\n" + tokens.error());
  }
  printLoginSummary(std::cout, *tokens);
}

}  // namespace tesselctl::commands
