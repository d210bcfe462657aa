// The proxy settings that the system keeps for the user: on Windows those of
// the Internet Options (WinHTTP reads them, and answers for automatic
// detection and configuration scripts); elsewhere there are none, and the
// environment alone decides. Internal to net: proxy.cpp asks here.
#pragma once

#include <optional>
#include <string_view>

#include "proxy.hpp"

namespace tesselctl::net::proxy::system {

// The current user's settings, read once per run; none where the system
// keeps none, or when they cannot be read.
const std::optional<SystemSettings>& userSettings();

// What automatic detection (WPAD) or the configuration script of `settings`
// answers for `url`; none when neither answers. Asked once per scheme, host
// and port for the run: detection can take seconds.
std::optional<ScriptAnswer> scriptAnswer(const SystemSettings& settings, std::string_view url);

}  // namespace tesselctl::net::proxy::system
