// Starting the user's web browser on a URL.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tesselctl::auth {

// Starts the system's handler for URLs on `url` without waiting for it: on
// Linux the command in BROWSER when set, else "xdg-open"; on Windows the
// system directory's rundll32 with the arguments "url.dll,FileProtocolHandler"
// and the URL, without a console window (browser_posix.cpp,
// browser_windows.cpp). The command runs with no shell in between, inherits
// none of our descriptors or handles (on Linux its standard input, output and
// error are the null device) and is not left as a zombie. On Linux without
// BROWSER and without a display (neither DISPLAY nor WAYLAND_DISPLAY),
// nothing is started. The error tells why it could not be started and how to
// mend that, --use-device-code among the ways.
std::expected<void, std::string> openURL(std::string_view url);

}  // namespace tesselctl::auth
