#include "actions.hpp"
#include "errors.hpp"

namespace tesselctl::commands {

void runPull(const Args& /*args*/) { throw FatalError("pull: not built yet"); }

}  // namespace tesselctl::commands
