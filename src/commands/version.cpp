/*
 * Prints the compiled-in version constant on standard output, ignoring any arguments.
 */
#include <iostream>

#include "actions.hpp"
#include "tesselctl/config.hpp"

namespace tesselctl::commands {

void runVersion(const Args& /*args*/) { std::cout << "tessel: " << config::kVersion << "\n"; }

}  // namespace tesselctl::commands
