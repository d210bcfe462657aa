// No system keeps proxy settings for programs here: the environment is the
// whole story.
#include "system_proxy.hpp"

namespace tesselctl::net::proxy::system {

const std::optional<SystemSettings>& userSettings() {
  static const std::optional<SystemSettings> none;
  return none;
}

std::optional<ScriptAnswer> scriptAnswer(const SystemSettings&, std::string_view) { return std::nullopt; }

}  // namespace tesselctl::net::proxy::system
