#include "execute.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "cli/completion.hpp"
#include "cli/execute.hpp"
#include "command_table.hpp"
#include "console_session.hpp"
#include "errors.hpp"
#include "net/settings.hpp"
#include "startup.hpp"
#include "tesselctl/config.hpp"
#include "util/openssl_setup.hpp"
#include "util/temporary_files.hpp"
#include "util/terminal_text.hpp"

namespace tesselctl::commands {
namespace {

int run(const ConsoleSession& session, const std::vector<std::string>& args, std::string_view argv0) {
  // The completion scripts read the answer of a completion request line by
  // line; a warning there would turn into a candidate.
  const bool completionRequest = !args.empty() && args.front() == cli::kCompleteRequestCommand;
  if (!completionRequest) {
    checkProgramName(argv0);
  }
  prepareSettingsFile();
  const auto root = makeRootCommand();
  // The first step of dispatch: a start from the desktop ends here.
  if (session.startedFromDesktop()) {
    session.refuseDesktopStart();
    return 1;
  }
  const auto outcome = cli::execute(
      *root, args, cli::Environment{.programName = std::string(kProgramName), .out = std::cout, .err = std::cerr});
  if (!outcome) {
    std::cout << outcome.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int Execute(int argc, char** argv) {
  tls::setUpOpenssl();
  // Once, before any request: the network settings of the run.
  net::configure({.connectLimit = std::chrono::seconds(config::kHttpConnectLimitSeconds),
                  .stallLimit = std::chrono::seconds(config::kHttpStallLimitSeconds)});
  // Lives until the last output is written.
  ConsoleSession session;
  // Ctrl-C, a closed terminal or a kill leaves none of our temporary files.
  files::removeTemporariesOnInterrupt();
  session.restoreOnInterrupt();
  int status = 1;
  try {
    std::vector<std::string> args = session.arguments(argc, argv);
    const std::string argv0 = args.empty() ? "" : args.front();
    if (!args.empty()) {
      args.erase(args.begin());
    }
    status = run(session, args, argv0);
  } catch (const FatalError& e) {
    std::cout << console::terminalText(e.what(), console::Lines::Several) << "\n";
    status = 1;
  } catch (const EarlyExit& e) {
    status = e.status();
  } catch (const std::exception& e) {
    // Nothing below should throw anything else; if it does, end like any
    // other fatal error instead of aborting.
    std::cout << console::terminalText(e.what(), console::Lines::Several) << "\n";
    status = 1;
  } catch (...) {
    std::cout << "unexpected failure\n";
    status = 1;
  }
  std::cout.flush();
  return status;
}

}  // namespace tesselctl::commands
