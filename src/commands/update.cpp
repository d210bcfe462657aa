#include "actions.hpp"
#include "errors.hpp"

namespace tesselctl::commands {

void runUpdate(const Args& /*args*/) { throw FatalError("update: not built yet"); }

void runUpdateCheck() {}

}  // namespace tesselctl::commands
