#include "actions.hpp"
#include "errors.hpp"

namespace tesselctl::commands {

void runPush(const Args& /*args*/) { throw FatalError("push: not built yet"); }

}  // namespace tesselctl::commands
