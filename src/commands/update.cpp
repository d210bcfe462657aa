#include "actions.hpp"
#include "errors.hpp"
#include "settings_store.hpp"
#include "updater/updater.hpp"

namespace tesselctl::commands {

void runUpdate(const Args& /*args*/) {
  auto outcome = updater::Update("tesselctl");
  if (!outcome) {
    throw FatalError(outcome.error());
  }
  if (*outcome == updater::Outcome::Updated) {
    throw EarlyExit(0);
  }
}

void runUpdateCheck() {
  // The daily check never reports: a failure only means another check tomorrow.
  auto outcome = updater::Check("tesselctl", settingsStore());
  if (outcome && *outcome == updater::Outcome::Updated) {
    throw EarlyExit(0);
  }
}

}  // namespace tesselctl::commands
