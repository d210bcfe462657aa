/*
 * Apart from copying the arguments, the session does nothing here, so callers need no platform
 * checks.
 */
#include "console_session.hpp"

namespace tesselctl::commands {

ConsoleSession::ConsoleSession() = default;

ConsoleSession::~ConsoleSession() = default;

void ConsoleSession::restoreOnInterrupt() {}

std::vector<std::string> ConsoleSession::arguments(int argc, char** argv) const {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    // A null entry becomes an empty string, keeping positions equal to argv's.
    args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return args;
}

bool ConsoleSession::startedFromDesktop() const { return false; }

void ConsoleSession::refuseDesktopStart() const {}

}  // namespace tesselctl::commands
