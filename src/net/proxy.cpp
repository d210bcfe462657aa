// The choice with this process's settings: the environment, and the
// system's settings when the environment names nothing.
#include "proxy.hpp"

#include <algorithm>

#include "system_proxy.hpp"
#include "util/system_text.hpp"

#include <mutex>

namespace tesselctl::net::proxy {
namespace {

constexpr std::array<const char*, 3> kExceptionVariables = {"no_grpc_proxy", "no_proxy", "NO_PROXY"};

struct Kept {
  std::mutex mutex;
  bool taken = false;
  Environment values;  // those that were set when they were taken out
};

Kept& kept() {
  static Kept instance;
  return instance;
}

}  // namespace

void keepExceptionsFromLibraries() {
  Kept& k = kept();
  const std::lock_guard lock(k.mutex);
  if (k.taken) {
    return;
  }
  // All read before any is removed: on Windows no_proxy and NO_PROXY are one.
  for (const char* name : kExceptionVariables) {
    if (auto value = files::environmentText(name)) {
      k.values.emplace(name, std::move(*value));
    }
  }
  for (const char* name : kExceptionVariables) {
    files::removeEnvironmentVariable(name);
  }
  k.taken = true;
}

Settings processSettings() {
  Settings settings;
  {
    Kept& k = kept();
    const std::lock_guard lock(k.mutex);
    for (const char* name : kVariables) {
      const bool exception =
          std::find_if(kExceptionVariables.begin(), kExceptionVariables.end(),
                       [name](const char* e) { return std::string_view(e) == name; }) != kExceptionVariables.end();
      if (exception && k.taken) {
        if (const auto it = k.values.find(std::string_view(name)); it != k.values.end()) {
          settings.environment.emplace(name, it->second);
        }
      } else if (auto value = files::environmentText(name)) {
        settings.environment.emplace(name, std::move(*value));
      }
    }
  }
  // Read only when they can matter: on Windows that is a registry read.
  if (settings.environment.empty()) {
    settings.system = system::userSettings();
    settings.script = &system::scriptAnswer;
  }
  return settings;
}

Choice forDestination(Client client, std::string_view url) { return choose(client, url, processSettings()); }

}  // namespace tesselctl::net::proxy
