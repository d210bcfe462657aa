// Command lines through the whole dispatcher: which command runs, what the
// flags and arguments become, and how a rejected line is reported.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/execute.hpp"
#include "cli/parser.hpp"
#include "test_tree.hpp"

namespace tesselctl::cli {
namespace {

using testing::TestTree;

// One row of the table: the words given and everything expected of the run. Expected command paths
// start with a space because the root command's name is empty, as the messages ending in `for ""`
// also show.
struct Line {
  Args args;
  std::string ran;  // command path of the action that ran; "<none>" when none
  Args positional;
  // Also picks the branch of checks in TableOfLines, so a rejected row must have its message here.
  std::string error;   // the parser's message; empty for an accepted line
  // Only the options named are compared. A row that wants to prove an option stayed untouched must
  // name it, as "show=false" does in the row where -p swallows "-s".
  std::string values;  // option values expected afterwards, "name=value ..."; others keep their defaults
};

// Each row runs on its own, so the order is free. Some rows pin down where a value ends: in `-p -s
// a` the word after -p is its value even though it looks like a flag, so path is "-s" and "a" is
// the argument. In `--updatecheck false` the word stays an argument, because a bool flag takes a
// value only after "=". After "--" the word "-p" is an argument too, and path keeps its default
// ".".
const Line kLines[] = {
    {{}, "", {}, "", ""},
    {{"init", "a.b"}, " init", {"a.b"}, "", ""},
    {{"version", "extra", "words"}, " version", {"extra", "words"}, "", ""},
    {{"group", "leaf"}, " group leaf", {}, "", ""},
    {{"secret"}, " secret", {}, "", ""},
    // Flags before and after the command word, in every spelling.
    {{"-p", "/x", "init", "a"}, " init", {"a"}, "", "path=/x"},
    {{"init", "a", "-p", "/x"}, " init", {"a"}, "", "path=/x"},
    {{"init", "--path=/y", "a"}, " init", {"a"}, "", "path=/y"},
    {{"init", "--path", "/y", "a"}, " init", {"a"}, "", "path=/y"},
    {{"init", "-p/z", "a"}, " init", {"a"}, "", "path=/z"},
    {{"init", "-p=/w", "a"}, " init", {"a"}, "", "path=/w"},
    {{"init", "--path=", "a"}, " init", {"a"}, "", "path="},
    {{"init", "-p", "-s", "a"}, " init", {"a"}, "", "path=-s show=false"},
    // A text flag's value is never taken for a command word.
    {{"-p", "init", "version"}, " version", {}, "", "path=init"},
    {{"-sf", "init", "a"}, " init", {"a"}, "", "show=true force=true"},
    {{"init", "a", "--show", "--force"}, " init", {"a"}, "", "show=true force=true"},
    {{"--updatecheck=false", "version"}, " version", {}, "", "updatecheck=false"},
    {{"version", "--updatecheck=0"}, " version", {}, "", "updatecheck=false"},
    {{"version", "--updatecheck=False", "--updatecheck"}, " version", {}, "", "updatecheck=true"},
    {{"version", "-s=false"}, " version", {}, "", "show=false"},
    // Bool flags take no separate value word.
    {{"version", "--updatecheck", "false"}, " version", {"false"}, "", "updatecheck=true"},
    {{"pull", "--overwrite"}, " pull", {}, "", "overwrite=true"},
    {{"--overwrite", "pull", "a"}, " pull", {"a"}, "", "overwrite=true"},
    {{"init", "--", "-p"}, " init", {"-p"}, "", "path=."},
    {{"init", "-"}, " init", {"-"}, "", ""},
    // Rejected lines: nothing runs.
    {{"init"}, "<none>", {}, "accepts 1 arg(s), received 0", ""},
    {{"init", "a", "b"}, "<none>", {}, "accepts 1 arg(s), received 2", ""},
    {{"pull", "a", "b"}, "<none>", {}, "accepts at most 1 arg(s), received 2", ""},
    {{"version", "--nope"}, "<none>", {}, "unknown flag: --nope", ""},
    {{"version", "-x"}, "<none>", {}, "unknown shorthand flag: 'x' in -x", ""},
    {{"version", "-sx"}, "<none>", {}, "unknown shorthand flag: 'x' in -sx", ""},
    {{"version", "--overwrite"}, "<none>", {}, "unknown flag: --overwrite", ""},
    {{"init", "a", "--path"}, "<none>", {}, "flag needs an argument: --path", ""},
    {{"init", "a", "-p"}, "<none>", {}, "flag needs an argument: 'p' in -p", ""},
    {{"version", "--updatecheck=maybe"},
     "<none>",
     {},
     "invalid argument \"maybe\" for \"--updatecheck\" flag: not a boolean value (true or false)",
     ""},
    {{"version", "-s=yes"},
     "<none>",
     {},
     "invalid argument \"yes\" for \"-s, --show\" flag: not a boolean value (true or false)",
     ""},
    {{"version", "---x"}, "<none>", {}, "bad flag syntax: ---x", ""},
    {{"leaf"}, "<none>", {}, "unknown command \"leaf\" for \"\"", ""},
};

// The recorded values of the options named in `wanted`, in the same form.
std::string valuesOf(const testing::Recorded& seen, const std::string& wanted) {
  std::istringstream names(wanted);
  std::string item;
  std::string out;
  // Items are split at white space, so an expected value cannot contain a space. An empty `wanted`
  // gives an empty result, which matches rows that expect no values.
  while (names >> item) {
    // For "path=/x" the name is "path", and the recorded base path is put behind it. The expected
    // value itself is ignored here, and the caller's comparison of the two texts finds a
    // difference.
    const std::string name = item.substr(0, item.find('='));
    std::string value;
    if (name == "path") value = seen.basePath;
    if (name == "show") value = seen.show ? "true" : "false";
    if (name == "force") value = seen.force ? "true" : "false";
    if (name == "updatecheck") value = seen.updatecheck ? "true" : "false";
    if (name == "overwrite") value = seen.overwrite ? "true" : "false";
    // The names come back in the order they were asked for, so a row may list its options in any
    // order.
    out += (out.empty() ? "" : " ") + name + "=" + value;
  }
  return out;
}

TEST(CommandLineTest, TableOfLines) {
  for (const Line& line : kLines) {
    std::string shown;
    // Brackets mark where each word ends, so an empty word or one with spaces can be recognised in
    // a failure report.
    for (const auto& a : line.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    // A new tree for each row keeps flag values and recorded calls of one line from reaching the
    // next.
    TestTree tree;
    const auto outcome = tree.run(line.args);
    EXPECT_EQ(tree.seen.path, line.ran);
    EXPECT_EQ(tree.seen.args, line.positional);
    if (line.error.empty()) {
      // The streamed error is evaluated only when the check fails, which is exactly when there is
      // an error to read.
      EXPECT_TRUE(outcome.result.has_value()) << outcome.result.error();
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(tree.seen.hookRuns, 1);
    } else {
      // Reading error() from a successful result is not allowed, so this must be an ASSERT. It
      // ends the whole test, and later rows are then not run.
      ASSERT_FALSE(outcome.result.has_value());
      EXPECT_EQ(outcome.result.error(), line.error);
      // Only the first line is compared, because the usage text follows it.
      // ParserComplaintShowsTheFailingCommandsUsage checks the full output.
      EXPECT_TRUE(outcome.err.starts_with("Error: " + line.error + "\n")) << outcome.err;
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(tree.seen.hookRuns, 0);
    }
    EXPECT_EQ(valuesOf(tree.seen, line.values), line.values);
  }
}

// No line is run here: the values must be in place as soon as the tree is built, before any
// parsing.
TEST(CommandLineTest, DefaultsAreSetWhenFlagsAreDefined) {
  TestTree tree;
  EXPECT_EQ(tree.seen.basePath, ".");
  EXPECT_EQ(tree.seen.address, "host.example:443");
  EXPECT_TRUE(tree.seen.updatecheck);
  EXPECT_FALSE(tree.seen.show);
}

TEST(CommandLineTest, ParserComplaintShowsTheFailingCommandsUsage) {
  TestTree tree;
  const auto outcome = tree.run({"pull", "a", "b"});
  // The usage shown is that of "pull", whose argument rule was broken, and not that of the root.
  EXPECT_EQ(outcome.err, "Error: accepts at most 1 arg(s), received 2\n" + tree.command("pull").usage() + "\n");
}

TEST(CommandLineTest, UnknownCommandNamesTheRootAndSuggests) {
  struct Case {
    std::string word;
    std::string message;
  };
  // "hlp" and "secrt" are each one letter short of a real command, closer than "psuh" is to "push"
  // by single-letter edits. So it is the exclusion of those commands that keeps them silent, not
  // their distance.
  const Case cases[] = {
      // Case-sensitive lookup, case-insensitive suggestion.
      {"Init", "unknown command \"Init\" for \"\"\n\nDid you mean this?\n\tinit\n"},
      // Prefix and edit distance; two candidates in name order.
      {"pu", "unknown command \"pu\" for \"\"\n\nDid you mean this?\n\tpull\n\tpush\n"},
      {"psuh", "unknown command \"psuh\" for \"\"\n\nDid you mean this?\n\tpush\n"},
      // help is never proposed, hidden commands never.
      {"hlp", "unknown command \"hlp\" for \"\""},
      {"secrt", "unknown command \"secrt\" for \"\""},
      {"xyzzy", "unknown command \"xyzzy\" for \"\""},
      {"a\"b", "unknown command \"a\\\"b\" for \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    TestTree tree;
    const auto outcome = tree.run({c.word, "--updatecheck=false"});
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error(), c.message);
    // A message with suggestions ends in its own newline, so a blank line comes before the "Run"
    // line. Without suggestions, as for "hlp", the "Run" line follows directly.
    EXPECT_EQ(outcome.err, "Error: " + c.message + "\nRun ' --help' for usage.\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(tree.seen.hookRuns, 0);
    EXPECT_EQ(tree.seen.path, "<none>");
  }
}

TEST(CommandLineTest, HelpFlagPrintsHelpBeforeArgumentChecksAndHook) {
  // "init" accepts exactly one argument, so none and two would both be rejected if the arguments
  // were checked before the help flag. The last line puts the flag in front of the command word
  // and must still give the help of "init", not of the root.
  for (const Args& args : {Args{"init", "--help"}, Args{"init", "a", "b", "-h"}, Args{"-h", "init"}}) {
    TestTree tree;
    const auto outcome = tree.run(args);
    EXPECT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.out, tree.command("init").help());
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(tree.seen.hookRuns, 0);
    EXPECT_EQ(tree.seen.path, "<none>");
  }
}

TEST(CommandLineTest, GroupingCommandPrintsItsHelpWithoutHook) {
  TestTree tree;
  const auto outcome = tree.run({"group"});
  EXPECT_TRUE(outcome.result.has_value());
  EXPECT_EQ(outcome.out, tree.command("group").help());
  // Unlike the help command in the next test, a command that only groups others prints its help
  // without the hook having run.
  EXPECT_EQ(tree.seen.hookRuns, 0);
}

TEST(CommandLineTest, HelpCommandRunsTheHookAndPrintsTheNamedCommandsHelp) {
  TestTree tree;
  auto outcome = tree.run({"help", "group", "leaf"});
  EXPECT_TRUE(outcome.result.has_value());
  EXPECT_EQ(outcome.out, tree.command("group").findChild("leaf")->help());
  // Checked before the same tree is used for two more lines.
  EXPECT_EQ(tree.seen.hookRuns, 1);

  outcome = tree.run({"help"});
  EXPECT_EQ(outcome.out, tree.root->help());

  outcome = tree.run({"help", "nothing"});
  // An unknown topic is no error: the complaint and the root's usage go to standard output and the
  // run succeeds.
  EXPECT_TRUE(outcome.result.has_value());
  EXPECT_EQ(outcome.out, "Unknown help topic \"nothing\"\n" + tree.root->usage());
}

TEST(CommandLineTest, HookFailureStopsTheAction) {
  TestTree tree;
  tree.root->setPersistentPreRun([] { throw std::runtime_error("hook failed"); });
  EXPECT_THROW(tree.run({"version"}), std::runtime_error);
  EXPECT_EQ(tree.seen.path, "<none>");
}

// A repeatable text flag keeps every value in line order, in each spelling,
// and starts empty on every line.
TEST(CommandLineTest, ARepeatedListFlagKeepsEveryValueInOrder) {
  // Filled beforehand to show that defining the flag clears the vector.
  std::vector<std::string> values{"left over"};
  std::string single;
  Command root(CommandSpec{
      .use = "server", .shortHelp = "", .longHelp = "", .args = ArgRule::exactly(0), .run = [](const Invocation&) {}});
  root.addTextListFlag(FlagScope::Local, values, "fail", 'f', "any number of times");
  root.addTextFlag(FlagScope::Local, single, "one", '\0', "", "once");
  EXPECT_TRUE(values.empty());
  std::ostringstream out, err;
  const Environment env{"server", out, err};
  // "a:b" must stay one value, and "-fe" means -f with the value "e". The text flag given twice
  // keeps only its last value, "y".
  ASSERT_TRUE(execute(root, {"--fail", "a:b", "--one", "x", "--fail=c", "-f", "d", "-fe", "--one", "y"}, env));
  EXPECT_EQ(values, (std::vector<std::string>{"a:b", "c", "d", "e"}));
  EXPECT_EQ(single, "y");
  const auto missing = execute(root, {"--fail"}, env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "flag needs an argument: --fail");
}

}  // namespace
}  // namespace tesselctl::cli
