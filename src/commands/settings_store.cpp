#include "settings_store.hpp"

#include <memory>

namespace tesselctl::commands {
namespace {

std::unique_ptr<settings::SettingsFile>& store() {
  static std::unique_ptr<settings::SettingsFile> instance =
      std::make_unique<settings::SettingsFile>(std::filesystem::path());
  return instance;
}

}  // namespace

void pointSettingsStore(const std::filesystem::path& file) { store() = std::make_unique<settings::SettingsFile>(file); }

settings::SettingsFile& settingsStore() { return *store(); }

}  // namespace tesselctl::commands
