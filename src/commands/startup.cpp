#include "startup.hpp"

#include <iostream>
#include <string>

#include "errors.hpp"
#include "settings_store.hpp"
#include "util/atomic_file.hpp"
#include "util/files.hpp"
#include "util/home_dir.hpp"

namespace tesselctl::commands {

void checkProgramName(std::string_view argv0) {
  if (!argv0.ends_with("tesselctl")) {
    std::cout << "tessel is now called tesselctl - rename your binary\n";
  }
}

std::filesystem::path settingsFilePath(const std::filesystem::path& home) {
  return home / ".config" / "ombra" / "tessel" / "cache.yaml";
}

void prepareSettingsFile() {
  const auto home = files::homeDirectory();
  if (!home) {
    check("could not read user home directory: " + home.error());
  }
  const std::filesystem::path file = settingsFilePath(*home);
  pointSettingsStore(file);
  if (settingsStore().read()) {
    return;
  }
  if (auto made = files::createDirectories(file.parent_path(), std::filesystem::perms(0744)); !made) {
    throw FatalError("could not create path to config file: " + made.error());
  }
  if (auto written = files::writeFileAtomically(file, "", std::filesystem::perms(0644)); !written) {
    throw FatalError("could not create config file: " + written.error());
  }
}

}  // namespace tesselctl::commands
