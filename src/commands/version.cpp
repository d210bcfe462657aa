#include "actions.hpp"
#include "errors.hpp"

namespace tesselctl::commands {

void runVersion(const Args& /*args*/) { throw FatalError("version: not built yet"); }

}  // namespace tesselctl::commands
