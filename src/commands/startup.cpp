/*
 * Warns about an unexpected program name and prepares the per-user settings file. The name check
 * only prints, while a settings failure stops start-up. The store is pointed at its path before
 * the first read, and an empty file is written only when that read fails.
 */
#include "startup.hpp"

#include <iostream>
#include <string>

#include "errors.hpp"
#include "settings_store.hpp"
#include "util/ascii.hpp"
#include "util/atomic_file.hpp"
#include "util/files.hpp"
#include "util/home_dir.hpp"

namespace tesselctl::commands {

bool hasProgramName(std::string_view argv0, PathRules rules) {
  constexpr std::string_view kExtension = ".exe";
  if (rules == PathRules::windows && argv0.size() >= kExtension.size()) {
    // Only the extension ignores case: "tesselctl.EXE" passes, "TESSELCTL.exe" does not.
    if (ascii::lowerCase(argv0.substr(argv0.size() - kExtension.size())) == kExtension) {
      argv0.remove_suffix(kExtension.size());
    }
  }
  return argv0.ends_with("tesselctl");
}

void checkProgramName(std::string_view argv0) {
  if (!hasProgramName(argv0)) {
    std::cout << "tessel is now called tesselctl - rename your binary\n";
  }
}

std::filesystem::path settingsFilePath(const std::filesystem::path& home) {
  return home / ".config" / "ombra" / "tessel" / "cache.yaml";
}

void prepareSettingsFile() {
  const auto home = files::homeDirectory();
  if (!home) {
    // This call must not return, because *home is dereferenced below.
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
  // The store is not read again here, so later users must call read() themselves.
  if (auto written = files::writeFileAtomically(file, "", std::filesystem::perms(0644)); !written) {
    throw FatalError("could not create config file: " + written.error());
  }
}

}  // namespace tesselctl::commands
