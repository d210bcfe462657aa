// The work done before the command line is parsed.
#pragma once

#include <filesystem>
#include <string_view>

#include "workspace.hpp"

namespace tesselctl::commands {

// Whether the program was started under its own name: `argv0` ends in
// "tesselctl". Under the Windows rules a trailing ".exe" (in any case) is
// not part of the name, since there the file must be tesselctl.exe and
// telling its user to drop the extension would break the program.
bool hasProgramName(std::string_view argv0, PathRules rules = kNativePathRules);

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
