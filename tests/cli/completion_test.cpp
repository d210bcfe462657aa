// What the completion request answers for the words typed so far.
#include <gtest/gtest.h>

#include "cli/completion.hpp"
#include "test_tree.hpp"

namespace tesselctl::cli {
namespace {

using testing::TestTree;

// Drops the descriptions but keeps the order, so the expected lists below also pin the sequence of
// the candidates.
std::vector<std::string> values(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.value);
  return out;
}

TEST(CompletionTest, CandidatesFollowTheCommandTree) {
  struct Case {
    Args words;
    std::vector<std::string> expected;
  };
  // The last word is the one being completed and may be empty; the words before it only set the
  // context. So {"group", ""} asks for children of group and yields leaf, while {"help", "gr"}
  // completes the topic. "--o" finds --overwrite under pull but nothing under version, because the
  // flag is defined on pull. "secr" stays empty since the command is hidden.
  const Case cases[] = {
      {{""}, {"completion", "group", "help", "init", "pull", "push", "version"}},
      {{"pu"}, {"pull", "push"}},
      {{"--updatecheck=false", "v"}, {"version"}},
      {{"-p", "dir", "in"}, {"init"}},
      {{"group", ""}, {"leaf"}},
      {{"completion", ""}, {"bash", "fish", "powershell", "zsh"}},
      {{"help", "gr"}, {"group"}},
      {{"help", "group", ""}, {"leaf"}},
      {{"pull", "--"}, {"--address", "--force", "--help", "--overwrite", "--path", "--show", "--updatecheck"}},
      {{"pull", "--o"}, {"--overwrite"}},
      {{"version", "--o"}, {}},
      {{"--up"}, {"--updatecheck"}},
      // Where a flag's value, a positional argument or nothing known goes.
      {{"-p", ""}, {}},
      {{"init", "--path", ""}, {}},
      {{"init", "a", ""}, {}},
      {{"nothing", ""}, {}},
      {{"init", "--", "-"}, {}},
      {{"secr"}, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "]";
    SCOPED_TRACE(shown);
    TestTree tree;
    // The candidates are computed without TestTree::run(), so completion and help have to be added
    // by hand to appear in the lists.
    addDefaultCommands(*tree.root, "prog");
    EXPECT_EQ(values(completionCandidates(*tree.root, c.words)), c.expected);
  }
}

TEST(CompletionTest, RequestCommandAnswersWithDescriptionsAndSkipsTheHook) {
  TestTree tree;
  const auto outcome = tree.run({std::string(kCompleteRequestCommand), "pull", "--ov"});
  ASSERT_TRUE(outcome.result.has_value());
  // Each candidate is printed as value, tab, description and newline, the form that the shell side
  // has to split again.
  EXPECT_EQ(outcome.out, "--overwrite\toverwrite without asking\n");
  EXPECT_EQ(tree.seen.hookRuns, 0);
}

TEST(CompletionTest, ScriptCommandsPrintScriptsForTheProgram) {
  for (const std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    TestTree tree;
    const auto outcome = tree.run({"completion", shell});
    ASSERT_TRUE(outcome.result.has_value());
    // "prog" is the program name that TestTree::run() puts into the Environment, so both sides are
    // built for the same program.
    EXPECT_EQ(outcome.out, completionScript(shell, "prog"));
    EXPECT_NE(outcome.out.find(" __complete "), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("prog"), std::string::npos);
    EXPECT_EQ(outcome.out.find("@PROG@"), std::string::npos);
    // Printing a script is an ordinary command and triggers the hook, in contrast to the
    // completion request above.
    EXPECT_EQ(tree.seen.hookRuns, 1);
  }
}

}  // namespace
}  // namespace tesselctl::cli
