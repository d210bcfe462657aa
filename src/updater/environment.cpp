#include <algorithm>
#include <iostream>
#include <string_view>

#include "executable_path.hpp"
#include "tesselctl/config.hpp"
#include "updater.hpp"

namespace tesselctl::updater {

namespace {

ReleaseTrust builtInTrust() {
  ReleaseTrust trust;
  // The build lists the keys separated by ',' (CMake checked each).
  std::string_view keys = config::kUpdatePublicKeys;
  while (!keys.empty()) {
    const size_t end = std::min(keys.find(','), keys.size());
    if (end > 0) {
      trust.publicKeys.emplace_back(keys.substr(0, end));
    }
    // The last key has no comma after it, so `end` is the whole length and the cap keeps the cut
    // within the text.
    keys.remove_prefix(std::min(end + 1, keys.size()));
  }
  trust.releasedAt = std::string(config::kReleaseTime);
  return trust;
}

}  // namespace

const Environment& programEnvironment() {
  static const Environment env{std::string(config::kUpdateIndexUrl),
                               std::string(config::kDownloadBase),
                               executablePath(),
                               &std::cin,
                               &std::cout,
                               builtInTrust()};
  return env;
}

}  // namespace tesselctl::updater
