// The line `tesselctl version` prints, which the tests of the real binary
// compare its output with.
#pragma once

#include <string>

#include "tesselctl/config.hpp"

namespace tesselctl::testing {

inline const std::string kVersionLine = "tessel: " + std::string(config::kVersion) + "\n";

}  // namespace tesselctl::testing
