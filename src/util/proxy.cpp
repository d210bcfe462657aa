// The choice with this process's settings: the environment, and the
// system's settings when the environment names nothing.
#include "proxy.hpp"

#include "system_proxy.hpp"
#include "system_text.hpp"

namespace tesselctl::proxy {

Choice forDestination(Client client, std::string_view url) {
  Settings settings;
  for (const char* name : kVariables) {
    if (auto value = files::environmentText(name)) {
      settings.environment.emplace(name, std::move(*value));
    }
  }
  // Read only when they can matter: on Windows that is a registry read.
  if (settings.environment.empty()) {
    settings.system = system::userSettings();
    settings.script = &system::scriptAnswer;
  }
  return choose(client, url, settings);
}

}  // namespace tesselctl::proxy
