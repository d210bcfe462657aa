// The actions of the program's commands. Execute builds the command table
// around them; each gets the positional arguments and ends early by throwing
// (see errors.hpp).
#pragma once

#include <string>
#include <vector>

namespace tesselctl::commands {

using Args = std::vector<std::string>;

void runInit(const Args& args);
void runPull(const Args& args);
void runPush(const Args& args);
void runCheck(const Args& args);
void runVersion(const Args& args);
void runUpdate(const Args& args);
void runLogin(const Args& args);
void runLogout(const Args& args);
void runWhoami(const Args& args);

// The root's pre-run hook calls this unless --updatecheck=false: the daily
// update check. It reports nothing; a completed update ends the run.
void runUpdateCheck();

}  // namespace tesselctl::commands
