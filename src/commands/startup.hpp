// The work done before the command line is parsed.
#pragma once

#include <filesystem>
#include <string_view>

namespace tesselctl::commands {

// Warns on standard output when the program runs under a name that does not
// end in "tesselctl" (the old name still circulates).
void checkProgramName(std::string_view argv0);

// The per-user settings file: <home>/.config/ombra/tessel/cache.yaml.
std::filesystem::path settingsFilePath(const std::filesystem::path& home);

// Points the settings store at the per-user settings file and reads it; a
// missing, unreadable or damaged file is replaced by an empty one. Throws
// FatalError when the home directory is unknown or the file cannot be made.
void prepareSettingsFile();

}  // namespace tesselctl::commands
