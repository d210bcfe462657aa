#include "execute.hpp"

#include <iostream>

#include "errors.hpp"

namespace tesselctl::commands {

int Execute(int /*argc*/, char** /*argv*/) {
  std::cout << "not built yet\n";
  return 1;
}

}  // namespace tesselctl::commands
