#include "actions.hpp"
#include "options.hpp"
#include "registry_review.hpp"

namespace tesselctl::commands {

void runPush(const Args& args) {
  // --force asks the registry to skip its checks, which it allows in the
  // user's own namespace or to an admin.
  sendForReview<ombra::kiv::tessel::PushRequest>(
      args.front(), &TesselClient::Push,
      [](ombra::kiv::tessel::PushRequest& request) { request.set_no_checks(options().force); });
}

}  // namespace tesselctl::commands
