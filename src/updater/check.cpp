#include "check_time.hpp"
#include "updater.hpp"

namespace tesselctl::updater {

namespace {
constexpr std::string_view kLastCheckKey = "last_update_check";
}  // namespace

std::expected<Outcome, std::string> Check(const std::string& name, settings::SettingsFile& settings,
                                          const Environment& env) {
  if (auto loaded = settings.read(); !loaded) {
    return std::unexpected("could not load the settings: " + loaded.error());
  }
  const auto now = Clock::now();
  if (checkIsFresh(settings.get(kLastCheckKey), now)) {
    return Outcome::Unchanged;
  }
  // Stamped before the update runs, so a failed or declined update also
  // waits a full day.
  settings.set(kLastCheckKey, formatCheckTime(now));
  if (auto written = settings.write(); !written) {
    return std::unexpected("could not update cache: " + written.error());
  }
  return Update(name, env);
}

}  // namespace tesselctl::updater
