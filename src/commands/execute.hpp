#pragma once

namespace tesselctl::commands {

// Runs the program over the process arguments: start-up, dispatch, the
// command. Gives the process's exit status.
int Execute(int argc, char** argv);

}  // namespace tesselctl::commands
