// The operating-system and processor words of this build, as the download
// server spells them in its locations. Decided at compile time.
#pragma once

#include <string_view>

namespace tesselctl::updater {

#if defined(_WIN32)
inline constexpr std::string_view kOsWord = "windows";
#elif defined(__linux__)
inline constexpr std::string_view kOsWord = "linux";
#else
#error "no download-server word for this operating system"
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArchWord = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArchWord = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kArchWord = "386";
#else
#error "no download-server word for this processor"
#endif

}  // namespace tesselctl::updater
