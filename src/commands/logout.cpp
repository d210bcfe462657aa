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
  auth::Client client = programClient();
  const auth::Client::Request request = client.PrepareRequest(programScopes());
  const auth::CacheLookup entry = auth::readCache(request.hash);
  auto removed = client.ForgetLogin(programScopes());
  if (!removed) {
    throw FatalError("could not remove the cached login:\n" + removed.error());
  }
  if (!*removed) {
    throw FatalError("not logged in");
  }
  if (entry.response) {
    const std::string failed =
        "the login was removed from this computer, but its session at the identity provider could not be ended:\n";
    auto domain = auth::secureDomain(request.domain, client.Insecure ? auth::HttpOnly::Yes : auth::HttpOnly::No);
    if (!domain) {
      throw FatalError(failed + domain.error());
    }
    auto ended = auth::endSession(*domain, client.Realm, client.Name, *entry.response);
    if (!ended) {
      throw FatalError(failed + ended.error());
    }
  }
  std::cout << "logged out\n";
}

}  // namespace tesselctl::commands
