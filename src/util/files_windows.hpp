// File helpers that only Windows needs (files_windows.cpp).
#pragma once

#include <filesystem>

#include "unique_fd.hpp"

namespace tesselctl::files {

// Creates `file`, which must not exist yet, hidden, open for reading and
// writing in binary mode and not inherited. Unlike the C runtime's own open,
// the file may be removed or renamed while it is open, so that an
// interruption can remove it (temporary_files.hpp). Not valid, with errno
// set, when it cannot.
UniqueFd createNewFile(const std::filesystem::path& file);

// Clears the hidden attribute of `file` (a temporary about to take a
// visible file's place, which keeps its attributes when renamed).
void unhide(const std::filesystem::path& file);

// The errno value closest to a Windows error code (GetLastError), so that
// errnoText words it like the C runtime's own failures.
int errnoFromSystemError(unsigned long error);

}  // namespace tesselctl::files
