// Help and usage layout of the command tree.
#include <gtest/gtest.h>

#include "test_tree.hpp"

namespace tesselctl::cli {
namespace {

using testing::TestTree;

// The root's persistent flags as a subcommand shows them, in name order. A flag without a short
// form is indented by four more columns so that the long names line up, and a bool flag that is
// off by default gets no default note.
const std::string kGlobalFlags =
    "Global Flags:\n"
    "  -a, --address string   overwrite the server address (default \"host.example:443\")\n"
    "  -f, --force            try to force an action\n"
    "  -p, --path string      overwrite the working directory (default \".\")\n"
    "  -s, --show             show only\n"
    "      --updatecheck      check for update when run (default true)\n";

TEST(HelpTextTest, RootWithEmptyNameListsCommandsAndFlags) {
  TestTree tree;
  // Help is read here without running a line, so the completion and help commands must be added
  // first to be listed.
  addDefaultCommands(*tree.root, "prog");
  // The three spaces before [flags] are the two of the indent plus the one that follows the empty
  // name. There is no opening description because the root's short help is empty, and the hidden
  // secret command is left out of the list. The nameless root also gets the wording "help for this
  // command".
  EXPECT_EQ(tree.root->help(),
            "Usage:\n"
            "   [flags]\n"
            "   [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  group       a group of commands\n"
            "  help        Help about any command\n"
            "  init        init a thing\n"
            "  pull        pull things\n"
            "  push        push a thing\n"
            "  version     print the version\n"
            "\n"
            "Flags:\n"
            "  -a, --address string   overwrite the server address (default \"host.example:443\")\n"
            "  -f, --force            try to force an action\n"
            "  -h, --help             help for this command\n"
            "  -p, --path string      overwrite the working directory (default \".\")\n"
            "  -s, --show             show only\n"
            "      --updatecheck      check for update when run (default true)\n"
            "\n"
            "Use \" [command] --help\" for more information about a command.\n");
}

TEST(HelpTextTest, SubCommandsShowTheirPathsAndInheritedFlags) {
  TestTree tree;
  // --overwrite is persistent, yet on pull itself it appears under Flags, as Global Flags holds
  // just what is inherited. Each section sets its own column width, so the descriptions of the two
  // blocks start at different positions.
  EXPECT_EQ(tree.command("pull").help(),
            "pull things\n"
            "\n"
            "Usage:\n"
            "   pull [optional: name...] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help        help for pull\n"
            "      --overwrite   overwrite without asking\n"
            "\n" +
                kGlobalFlags);
  // A command that only groups others has no use line of its own.
  EXPECT_EQ(tree.command("group").help(),
            "a group of commands\n"
            "\n"
            "Usage:\n"
            "   group [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        a leaf\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for group\n"
            "\n" +
                kGlobalFlags +
                "\n"
                "Use \" group [command] --help\" for more information about a command.\n");
}

TEST(HelpTextTest, LongNamesWidenTheColumnsAndLongHelpWinsOverShort) {
  // An action that does nothing still makes a command runnable, which is why "app [flags]" is
  // printed; the group command, which has none, shows only its [command] line.
  const Action nothing = [](const Invocation&) {};
  Command root(testing::spec("app", "", ArgRule::any(), nothing));
  std::string value;
  // With an empty default no "(default ...)" note is printed. The second line of the description
  // has to start in the same column as the first.
  root.addTextFlag(FlagScope::Local, value, "a-rather-long-flag", '\0', "", "first line\nsecond line");
  root.addCommand(testing::spec("x", "short x", ArgRule::any(), nothing));
  CommandSpec wide = testing::spec("a-very-long-command", "short", ArgRule::any(), nothing);
  wide.longHelp = "the long help  \n\n";
  root.addCommand(std::move(wide));
  // Names are padded to at least 11 characters plus a space, as leaf shows in the group help
  // above. Here the longest name has 19 characters, so x is padded to 19 as well. The list uses
  // the short help even for the command that has a long one.
  EXPECT_EQ(root.help(),
            "Usage:\n"
            "  app [flags]\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  a-very-long-command short\n"
            "  x                   short x\n"
            "\n"
            "Flags:\n"
            "      --a-rather-long-flag string   first line\n"
            "                                    second line\n"
            "  -h, --help                        help for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
  // The trailing spaces and newlines of the long help are cut, leaving one blank line before
  // Usage. No Global Flags section follows, because the root's flag is local and not inherited.
  EXPECT_EQ(root.findChild("a-very-long-command")->help(),
            "the long help\n\nUsage:\n  app a-very-long-command [flags]\n\nFlags:\n  -h, --help   help for "
            "a-very-long-command\n");
}

}  // namespace
}  // namespace tesselctl::cli
