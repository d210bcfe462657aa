#include "actions.hpp"
#include "errors.hpp"

namespace tesselctl::commands {

void runCheck(const Args& /*args*/) { throw FatalError("check: not built yet"); }

}  // namespace tesselctl::commands
