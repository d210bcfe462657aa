#include "command_table.hpp"

#include <ostream>

#include "actions.hpp"
#include "options.hpp"
#include "tesselctl/config.hpp"

namespace tesselctl::commands {
namespace {

using cli::ArgRule;
using cli::CommandSpec;
using cli::FlagScope;

// Fits an action that takes only the words to the signature a CommandSpec runs. The function
// pointer is captured by value, so the returned closure depends on nothing local; the call's
// output stream and command are not passed on.
cli::Action calling(void (*action)(const Args&)) {
  return [action](const cli::Invocation& call) { action(call.args); };
}

}  // namespace

std::unique_ptr<cli::Command> makeRootCommand() {
  auto root = std::make_unique<cli::Command>(
      CommandSpec{.use = "",
                  .shortHelp = "",
                  .longHelp = "",
                  .args = ArgRule::any(),
                  .run = [](const cli::Invocation& call) { call.out << call.command.help(); },
                  .hidden = false,
                  .rawArgs = false});
  root->setPersistentPreRun([] {
    if (options().updatecheck) {
      runUpdateCheck();
    }
  });

  Options& o = options();
  root->addTextFlag(FlagScope::Persistent, o.basePath, "path", 'p', ".", "overwrite the working directory");
  root->addTextFlag(FlagScope::Persistent, o.address, "address", 'a', std::string(config::kRegistryAddress),
                    "overwrite the server address");
  root->addBoolFlag(FlagScope::Persistent, o.showOnly, "show", 's', false,
                    "show filebody instead of (re)writing the file(s) to the file system");
  root->addBoolFlag(FlagScope::Persistent, o.force, "force", 'f', false, "try to force an action");
  root->addBoolFlag(FlagScope::Persistent, o.insecure, "insecure", '\0', false, "disable tls check");
  root->addBoolFlag(FlagScope::Persistent, o.noauth, "noauth", '\0', false,
                    "disable authentication (this requires the server to skip token checks)");
  root->addBoolFlag(FlagScope::Persistent, o.updatecheck, "updatecheck", '\0', true, "check for update when run");

  root->addCommand(CommandSpec{
      .use = "init [tessel name]",
      .shortHelp = "init a new tessel locally",
      .longHelp = "init will create the folder structure and protofile with the required headers given a tessel name",
      .args = ArgRule::exactly(1),
      .run = calling(runInit),
      .hidden = false,
      .rawArgs = false});
  cli::Command& pull =
      root->addCommand(CommandSpec{.use = "pull [optional: tessel name...]",
                                   .shortHelp = "pull tesseles from the registry",
                                   .longHelp = "pull will look for the kiv.yml file and load the specified tesseles\n"
                                               "optionally a list of tessel names can be provided",
                                   .args = ArgRule::atMost(1),
                                   .run = calling(runPull),
                                   .hidden = false,
                                   .rawArgs = false});
  pull.addBoolFlag(FlagScope::Persistent, o.overwrite, "overwrite", '\0', false,
                   "overwrite local changes without asking");
  cli::Command& push = root->addCommand(CommandSpec{
      .use = "push [tessel name]",
      .shortHelp = "Push changes or a new tessel to the registry",
      .longHelp = "Push changes or a new tessel to the registry. You can force push changes in your own namespace "
                  "or as an admin.",
      .args = ArgRule::exactly(1),
      .run = calling(runPush),
      .hidden = false,
      .rawArgs = false});
  cli::Command& check = root->addCommand(CommandSpec{
      .use = "check [tessel name]",
      .shortHelp = "Check local changes of a tessel",
      .longHelp = "Check what pushing a tessel would produce for a result, \nwithout pushing the file to the registry.",
      .args = ArgRule::exactly(1),
      .run = calling(runCheck),
      .hidden = false,
      .rawArgs = false});
  root->addCommand(
      CommandSpec{.use = "version",
                  .shortHelp = "Print the version number of tesselctl",
                  .longHelp = "Every application has a version, use this command to know which one you are using.",
                  .args = ArgRule::any(),
                  .run = calling(runVersion),
                  .hidden = false,
                  .rawArgs = false});
  root->addCommand(CommandSpec{
      .use = "update",
      .shortHelp = "update to the newest version",
      .longHelp = "Update will load the most recent version and overwrite the current binary with that version.",
      .args = ArgRule::any(),
      .run = calling(runUpdate),
      .hidden = false,
      .rawArgs = false});
  cli::Command& login = root->addCommand(CommandSpec{
      .use = "login",
      .shortHelp = "Log in at the identity provider",
      .longHelp = "Log in as push and check do: from the token cache, by a refresh, or anew in the web browser\n"
                  "(or with --use-device-code by a code typed into a browser on any device), and show who is\n"
                  "logged in. No request is sent to the registry.",
      .args = ArgRule::exactly(0),
      .run = calling(runLogin),
      .hidden = false,
      .rawArgs = false});
  root->addCommand(CommandSpec{
      .use = "logout",
      .shortHelp = "Log out and end the session at the identity provider",
      .longHelp = "Logout removes the cached login from this computer and ends its session at the identity provider.\n"
                  "The cached login is removed even when the identity provider cannot be reached.",
      .args = ArgRule::exactly(0),
      .run = calling(runLogout),
      .hidden = false,
      .rawArgs = false});
  cli::Command& whoami = root->addCommand(CommandSpec{
      .use = "whoami",
      .shortHelp = "Show who is logged in",
      .longHelp = "Whoami shows, from the token cache alone and without any network access, who is logged in,\n"
                  "the roles for the registry and until when the login holds.",
      .args = ArgRule::exactly(0),
      .run = calling(runWhoami),
      .hidden = false,
      .rawArgs = false});
  // Not even the daily update check: whoami works without network.
  whoami.setPersistentPreRun([] {});
  for (cli::Command* command : {&push, &check, &login}) {
    command->addBoolFlag(FlagScope::Persistent, o.useDeviceCode, "use-device-code", '\0', false,
                         "log in with a code typed into a web browser on any device, without a browser here");
  }
  return root;
}

}  // namespace tesselctl::commands
