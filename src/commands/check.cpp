#include "actions.hpp"
#include "registry_review.hpp"

namespace tesselctl::commands {

void runCheck(const Args& args) {
  // A dry run of push: --force plays no part.
  sendForReview<ombra::kiv::tessel::CheckRequest>(args.front(), &TesselClient::Check,
                                                  [](ombra::kiv::tessel::CheckRequest&) {});
}

}  // namespace tesselctl::commands
