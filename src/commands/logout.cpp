#include <iostream>

#include "actions.hpp"
#include "auth/domain.hpp"
#include "auth/session_end.hpp"
#include "context.hpp"
#include "errors.hpp"

namespace tesselctl::commands {

// Removes the cached token set first, so that a provider out of reach still
// leaves nobody logged in on this machine, then ends the session there.
void runLogout(const Args& /*args*/) {
  auth::Client client = registryAuthClient();
  const std::optional<auth::Response> kept = client.Kept(registryScopes());
  if (!kept) {
    throw FatalError("not logged in");
  }
  if (auto forgotten = client.Forget(registryScopes()); !forgotten) {
    throw FatalError("could not remove the cached login:\n" + forgotten.error());
  }
  const std::string failed =
      "the login was removed from this computer, but its session at the identity provider could not be ended:\n";
  auto domain = auth::secureDomain(client.KeycloakDomain, client.Insecure ? auth::HttpOnly::Yes : auth::HttpOnly::No);
  if (!domain) {
    throw FatalError(failed + domain.error());
  }
  if (auto ended = auth::endSession(*domain, client.Realm, client.Name, *kept); !ended) {
    throw FatalError(failed + ended.error());
  }
  std::cout << "logged out\n";
}

}  // namespace tesselctl::commands
