// The program's own help texts, byte for byte.
#include <gtest/gtest.h>

#include "cli/execute.hpp"
#include "commands/command_table.hpp"
#include "tesselctl/config.hpp"

namespace tesselctl::commands {
namespace {

// Builds a fresh command tree for each test and compares the texts it renders, within the test
// process, with literals written out here. One flag block is shared by the expected texts: the
// root lists its help flag inside that block, while init and pull list theirs in a section of
// their own. The remaining tests look commands up by name and check their short help, their
// argument rule and whether their help mentions a given flag. The strings are built during static
// initialization, in the order they stand in, so the address must come before the texts that use
// it.
const std::string kAddress(config::kRegistryAddress);

// The argument lands between --force and --insecure, where the root's sorted list has its help
// flag. It must end in a newline unless it is empty; with "" the block runs straight from --force
// to --insecure.
std::string persistentFlags(const std::string& helpLine) {
  return "  -a, --address string   overwrite the server address (default \"" + kAddress + "\")\n" +
         "  -f, --force            try to force an action\n" + helpLine +
         "      --insecure         disable tls check\n"
         "      --noauth           disable authentication (this requires the server to skip token checks)\n"
         "  -p, --path string      overwrite the working directory (default \".\")\n"
         "  -s, --show             show filebody instead of (re)writing the file(s) to the file system\n"
         "      --updatecheck      check for update when run (default true)\n";
}

const std::string kRootHelp =
    "Usage:\n"
    "   [flags]\n"
    "   [command]\n"
    "\n"
    "Available Commands:\n"
    "  check       Check local changes of a tessel\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  help        Help about any command\n"
    "  init        init a new tessel locally\n"
    "  login       Log in at the identity provider\n"
    "  logout      Log out and end the session at the identity provider\n"
    "  pull        pull tesseles from the registry\n"
    "  push        Push changes or a new tessel to the registry\n"
    "  update      update to the newest version\n"
    "  version     Print the version number of tesselctl\n"
    "  whoami      Show who is logged in\n"
    "\n"
    "Flags:\n" +
    persistentFlags("  -h, --help             help for this command\n") +
    "\n"
    "Use \" [command] --help\" for more information about a command.\n";

// Kept apart from the long description because the test compares it twice: alone as the usage, and
// as the tail of the help.
const std::string kInitUsage =
    "Usage:\n"
    "   init [tessel name] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for init\n"
    "\n"
    "Global Flags:\n" +
    persistentFlags("");

const std::string kPullHelp =
    "pull will look for the kiv.yml file and load the specified tesseles\n"
    "optionally a list of tessel names can be provided\n"
    "\n"
    "Usage:\n"
    "   pull [optional: tessel name...] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help        help for pull\n"
    "      --overwrite   overwrite local changes without asking\n"
    "\n"
    "Global Flags:\n" +
    persistentFlags("");

class FrontendHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = makeRootCommand();
    cli::addDefaultCommands(*root, kProgramName);
  }
  std::unique_ptr<cli::Command> root;
};

TEST_F(FrontendHelpTest, RootHelp) { EXPECT_EQ(root->help(), kRootHelp); }

TEST_F(FrontendHelpTest, InitHelpAndUsage) {
  const cli::Command& init = *root->findChild("init");
  EXPECT_EQ(init.usage(), kInitUsage);
  EXPECT_EQ(init.help(),
            "init will create the folder structure and protofile with the required headers given a tessel name\n\n" +
                kInitUsage);
}

TEST_F(FrontendHelpTest, PullHelp) { EXPECT_EQ(root->findChild("pull")->help(), kPullHelp); }

TEST_F(FrontendHelpTest, CommandsAndTheirRules) {
  struct Case {
    std::string name;
    std::string shortHelp;
    std::string rejected;  // the rule's message for two arguments; empty when accepted
  };
  // Two arguments tell the rules apart: they break "exactly 1", "at most 1" and "exactly 0", each
  // with its own message, while version and update take them.
  const Case cases[] = {
      {"init", "init a new tessel locally", "accepts 1 arg(s), received 2"},
      {"pull", "pull tesseles from the registry", "accepts at most 1 arg(s), received 2"},
      {"push", "Push changes or a new tessel to the registry", "accepts 1 arg(s), received 2"},
      {"check", "Check local changes of a tessel", "accepts 1 arg(s), received 2"},
      {"version", "Print the version number of tesselctl", ""},
      {"update", "update to the newest version", ""},
      {"login", "Log in at the identity provider", "accepts 0 arg(s), received 2"},
      {"logout", "Log out and end the session at the identity provider", "accepts 0 arg(s), received 2"},
      {"whoami", "Show who is logged in", "accepts 0 arg(s), received 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cli::Command* command = root->findChild(c.name);
    // ASSERT rather than EXPECT, since the following lines dereference the pointer.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->spec().shortHelp, c.shortHelp);
    const auto valid = command->spec().args.validate(2);
    EXPECT_EQ(valid ? "" : valid.error(), c.rejected);
  }
  // 107 is the length of the expected text: 57 characters for the first line with its trailing
  // space and newline, 43 for the second with its blank line, 7 for "Usage:\n". A change to the
  // wording must change the number too.
  EXPECT_EQ(root->findChild("check")->help().substr(0, 107),
            "Check what pushing a tessel would produce for a result, \nwithout pushing the file to the registry.\n\n"
            "Usage:\n");
}

// --use-device-code belongs to the commands that log in, and to no other.
TEST_F(FrontendHelpTest, DeviceCodeFlagOnTheCommandsThatLogIn) {
  const std::string line =
      "      --use-device-code   log in with a code typed into a web browser on any device, without a browser here\n";
  for (const char* name : {"push", "check", "login"}) {
    EXPECT_NE(root->findChild(name)->help().find(line), std::string::npos) << name;
  }
  // Searches for the bare flag name, so a mention in any wording or column layout fails here,
  // whereas the check above demands the exact line.
  for (const char* name : {"init", "pull", "version", "update", "logout", "whoami"}) {
    EXPECT_EQ(root->findChild(name)->help().find("--use-device-code"), std::string::npos) << name;
  }
  EXPECT_EQ(root->help().find("--use-device-code"), std::string::npos);
}

}  // namespace
}  // namespace tesselctl::commands
