#include <iostream>

#include "executable_path.hpp"
#include "tesselctl/config.hpp"
#include "updater.hpp"

namespace tesselctl::updater {

const Environment& programEnvironment() {
  static const Environment env{std::string(config::kUpdateIndexUrl), std::string(config::kDownloadBase),
                               executablePath(), &std::cin, &std::cout};
  return env;
}

}  // namespace tesselctl::updater
