// The process-wide settings store: pointed at the per-user settings file at
// start, re-read and written by the daily update check.
#pragma once

#include <filesystem>

#include "util/settings_file.hpp"

namespace tesselctl::commands {

// Points the store at `file` (start-up does this once).
void pointSettingsStore(const std::filesystem::path& file);

// The store; before pointSettingsStore it points at no file and reads fail.
settings::SettingsFile& settingsStore();

}  // namespace tesselctl::commands
