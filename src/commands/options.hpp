// The option values of the command line: written once by the parser, read by
// every command.
#pragma once

#include <string>

#include "tesselctl/config.hpp"

namespace tesselctl::commands {

struct Options {
  std::string basePath = ".";
  std::string address = std::string(config::kRegistryAddress);
  bool showOnly = false;
  bool force = false;
  bool insecure = false;
  bool noauth = false;
  bool updatecheck = true;
  bool overwrite = false;      // pull only
  bool useDeviceCode = false;  // push, check and login: the device login instead of the browser login
};

// The process-wide option values.
Options& options();

}  // namespace tesselctl::commands
