#include "actions.hpp"
#include "errors.hpp"

namespace tesselctl::commands {

void runInit(const Args& /*args*/) { throw FatalError("init: not built yet"); }

}  // namespace tesselctl::commands
