// The real program as a process: start-up, help, errors on their streams,
// the settings file, the program-name warning, the pre-run hook and shell
// completion in real shells.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cli/execute.hpp"
#include "commands/command_table.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "tesselctl/config.hpp"
#include "version_line.hpp"

namespace tesselctl::commands {
using tesselctl::testing::modeOf;

namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;

// The program under test, a path fixed at compile time; the link tests use it as their target and
// the fish test puts its directory on PATH.
const std::string kBinary = TESSELCTL_LOOPBACK_BINARY;
// What `version` prints.
using tesselctl::testing::kVersionLine;

// Working directory and environment come from the caller, so the shell tests can start bash or
// fish here with the same isolation that the fixture's run gives the program.
ProcessResult runIn(const fs::path& cwd, std::vector<std::string> argv, std::map<std::string, std::string> env) {
  testing::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = cwd;
  spec.env = std::move(env);
  return testing::runProcess(spec);
}

// Texts the program renders, taken from the same command tree.
std::string helpOf(std::string_view name) {
  // Each call builds a fresh tree, and the default commands go in before anything is rendered, so
  // the root's help is that of the extended tree. An empty name selects the root; any other must
  // be a direct child, since the lookup result is dereferenced unchecked.
  auto root = makeRootCommand();
  cli::addDefaultCommands(*root, kProgramName);
  return name.empty() ? root->help() : root->findChild(name)->help();
}
// The default commands are not added here, so the name has to be a child that makeRootCommand
// itself supplies.
std::string usageOf(std::string_view name) {
  auto root = makeRootCommand();
  return root->findChild(name)->usage();
}

class FrontendE2eTest : public ::testing::Test {
 protected:
  // The mask is inherited by the child processes, which makes the exact mode checks repeatable:
  // 0644 and 0744 pass through 022 unchanged, while a stricter 077 from the developer's shell
  // would turn 0644 into 0600.
  void SetUp() override {
    ::umask(022);
    home = dir / "home";
    work = dir / "work";
    fs::create_directories(home);
    fs::create_directories(work);
  }

  // The program path becomes argv[0], which lets a test start the binary under another name. An
  // empty env stands for the isolated environment of this test's home, so a truly empty
  // environment cannot be requested through this method.
  ProcessResult run(std::vector<std::string> args, const std::string& program = kBinary,
                    std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), program);
    if (env.empty()) env = testing::isolatedEnv(home);
    return runIn(work, std::move(args), std::move(env));
  }

  fs::path settingsFile() const { return home / ".config/ombra/tessel/cache.yaml"; }

  // GoogleTest builds a new fixture for each test, so settings never carry over from one test to
  // the next; several runs within one test do share the same home.
  TempDir dir;
  fs::path home;
  fs::path work;
};

TEST_F(FrontendE2eTest, NoCommandPrintsRootHelp) {
  const auto r = run({"--updatecheck=false"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, helpOf(""));
  EXPECT_EQ(r.err, "");
  // helpOf renders from the same command tree as the program, so a change there would alter both
  // sides alike; this literal prefix pins the text independently.
  EXPECT_TRUE(r.out.starts_with("Usage:\n   [flags]\n   [command]\n"));
}

// The flag follows the command word and a surplus argument is accepted without complaint.
TEST_F(FrontendE2eTest, Version) {
  const auto r = run({"version", "--updatecheck=false", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kVersionLine);
  EXPECT_EQ(r.err, "");
}

// Standard error gets the message with an "Error: " prefix and the command's usage, while standard
// output gets the bare message.
TEST_F(FrontendE2eTest, ParserComplaintsGoToBothStreams) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string message;
  };
  const Case cases[] = {
      {{"init"}, "init", "accepts 1 arg(s), received 0"},
      {{"pull", "a", "b"}, "pull", "accepts at most 1 arg(s), received 2"},
      {{"push", "a", "b"}, "push", "accepts 1 arg(s), received 2"},
      {{"check"}, "check", "accepts 1 arg(s), received 0"},
      {{"version", "--bogus"}, "version", "unknown flag: --bogus"},
      {{"init", "a", "--path"}, "init", "flag needs an argument: --path"},
      {{"init", "a", "--insecure=maybe"},
       "init",
       "invalid argument \"maybe\" for \"--insecure\" flag: not a boolean value (true or false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto args = c.args;
    // The flag has to go in front: appended to {"init", "a", "--path"}, it would be taken as the
    // value of --path and the expected complaint would not arise.
    args.insert(args.begin(), "--updatecheck=false");
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + usageOf(c.command) + "\n");
    EXPECT_EQ(r.out, c.message + "\n");
  }
}

TEST_F(FrontendE2eTest, UnknownCommandSuggests) {
  // The message ends in a line feed of its own when there are suggestions, so the "\n" added below
  // leaves an empty line before the "Run" hint. Without suggestions, as for "frobnicate", there is
  // no such gap.
  const std::string message = "unknown command \"pul\" for \"\"\n\nDid you mean this?\n\tpull\n\tpush\n";
  auto r = run({"pul", "--updatecheck=false"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + message + "\nRun ' --help' for usage.\n");
  EXPECT_EQ(r.out, message + "\n");

  r = run({"frobnicate", "--updatecheck=false"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: unknown command \"frobnicate\" for \"\"\nRun ' --help' for usage.\n");
  EXPECT_EQ(r.out, "unknown command \"frobnicate\" for \"\"\n");
}

TEST_F(FrontendE2eTest, HelpOnSubCommand) {
  // The second row gives pull three arguments although it accepts at most one: help wins over the
  // argument count. Only the "help pull" row needs the update check switched off, because help is
  // a command with an action of its own, whereas a --help flag ends the run before the hook.
  for (const auto& args : {std::vector<std::string>{"pull", "--help"},
                           {"-h", "pull", "a", "b", "c"},
                           {"help", "pull", "--updatecheck=false"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, helpOf("pull"));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(FrontendE2eTest, FlagsBeforeAndAfterTheCommandWord) {
  // In the first row -p consumes the first "version" as its value and the second is the command.
  // The second row joins two short flags in one word, and in the third "--" ends the flags.
  for (const auto& args : {std::vector<std::string>{"--updatecheck=false", "-p", "version", "version"},
                           {"version", "-p", "x", "--updatecheck=false", "--address=h:1", "-sf"},
                           {"-s", "--updatecheck=false", "--", "version"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // The last line runs the root with "version" as a plain argument: its help.
  EXPECT_EQ(run({"-s", "--updatecheck=false", "--", "version"}).out, helpOf(""));
  EXPECT_EQ(run({"--updatecheck=false", "-p", "version", "version"}).out, kVersionLine);
}

// The file appears even with the update check off, so its creation does not depend on that check.
// SetUp makes only the home itself, which leaves all three directory levels to the program.
TEST_F(FrontendE2eTest, SettingsFileIsCreated) {
  const auto r = run({"version", "--updatecheck=false"});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(fs::is_regular_file(settingsFile()));
  EXPECT_EQ(fs::file_size(settingsFile()), 0u);
  EXPECT_EQ(modeOf(settingsFile()), 0644u);
  for (const char* d : {".config", ".config/ombra", ".config/ombra/tessel"}) {
    EXPECT_EQ(modeOf(home / d), 0744u) << d;
  }
}

// Text that is not valid YAML is replaced by an empty file without failing the run; valid YAML
// with an unrelated key stays byte for byte.
TEST_F(FrontendE2eTest, BrokenSettingsFileIsReplacedAndAGoodOneKept) {
  testing::writeText(settingsFile(), "last_update_check: [unclosed\n");
  EXPECT_EQ(run({"version", "--updatecheck=false"}).status, 0);
  EXPECT_EQ(testing::readText(settingsFile()), "");
  EXPECT_EQ(modeOf(settingsFile()), 0644u);

  testing::writeText(settingsFile(), "other: kept\n");
  EXPECT_EQ(run({"version", "--updatecheck=false"}).status, 0);
  EXPECT_EQ(testing::readText(settingsFile()), "other: kept\n");
}

TEST_F(FrontendE2eTest, SettingsFileThatCannotBeMadeEndsTheRun) {
  // HOME is a plain file: the directory cannot be made below it.
  testing::writeText(dir / "plain", "x");
  // This environment is passed explicitly, leaving the fixture's own home untouched for the second
  // half of the test.
  auto env = testing::isolatedEnv(dir / "plain");
  auto r = run({"version", "--updatecheck=false"}, kBinary, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "could not create path to config file: mkdir " + (dir / "plain").string() + ": not a directory\n");
  EXPECT_EQ(r.err, "");

  // A directory stands where the file should be.
  fs::create_directories(settingsFile());
  r = run({"version", "--updatecheck=false"});
  EXPECT_EQ(r.status, 1);
  // Only the prefix is compared here, with the actual output shown on failure.
  EXPECT_TRUE(r.out.starts_with("could not create config file: ")) << r.out;
}

// The name is judged by the link used to start the program, not by the file it points to. The
// warning goes to standard output ahead of the normal result and leaves the status at 0.
TEST_F(FrontendE2eTest, ProgramNameWarningThroughALink) {
  const fs::path link = dir / "tessel";
  fs::create_symlink(kBinary, link);
  const auto r = run({"version", "--updatecheck=false"}, link.string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tessel is now called tesselctl - rename your binary\n" + kVersionLine);

  const fs::path renamed = dir / "my-tesselctl";
  fs::create_symlink(kBinary, renamed);
  EXPECT_EQ(run({"version", "--updatecheck=false"}, renamed.string()).out, kVersionLine);
}

// The hook's visible trace: the daily check stamps the settings file before
// it looks for a build. The bogus trust store makes that look fail at once.
TEST_F(FrontendE2eTest, PreRunHookRunsOnlyBeforeAnAction) {
  const std::string stale = "last_update_check: Mon Jan 9 08:05:03 UTC 2023\n";
  testing::writeText(dir / "no-roots.pem", "");
  const auto env = testing::isolatedEnv(home, dir / "no-roots.pem");
  struct Case {
    std::vector<std::string> args;
    bool hookRuns;
  };
  // The rows with false either switch the check off, ask for help by flag, fail before any action
  // (init lacks its argument, "nothing" is unknown) or, for whoami, skip the hook by design.
  const Case cases[] = {
      {{}, true},
      {{"version"}, true},
      {{"help"}, true},
      {{"version", "--updatecheck=false"}, false},
      {{"pull", "--help"}, false},
      {{"init"}, false},
      {{"nothing"}, false},
      // whoami reads the token cache alone: not even the daily check.
      {{"whoami"}, false},
      {{"logout"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // Written anew for each row, since a row whose hook ran has already replaced the stamp.
    testing::writeText(settingsFile(), stale);
    const auto r = run(c.args, kBinary, env);
    EXPECT_EQ(testing::readText(settingsFile()) != stale, c.hookRuns) << testing::readText(settingsFile());
    // With no command the root's help is still the whole of standard output and the status is 0,
    // even though the look for a build has just failed.
    if (c.args.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, helpOf(""));
    }
  }
}

// Sources the generated bash script in a real bash and asks it, the way the
// shell does on TAB, for the candidates of a partly typed line.
TEST_F(FrontendE2eTest, BashCompletionCompletesCommandsAndFlags) {
  const auto script = run({"completion", "bash", "--updatecheck=false"});
  ASSERT_EQ(script.status, 0);
  testing::writeText(dir / "completion.bash", script.out);
  struct Case {
    std::string words;  // bash array items, the program first
    int cword;
    std::string expected;  // COMPREPLY, one item a line
  };
  // cword is the index of the word being completed, with the program at 0. In the fourth row "dir"
  // is the value of -p, so "i" at index 4 is still completed as a command. The last row expects no
  // candidates because the word is the value of --path.
  const Case cases[] = {
      {"\"$BIN\" pu", 1, "pull\npush\n"},
      {"\"$BIN\" \"\"", 1, "check\ncompletion\nhelp\ninit\nlogin\nlogout\npull\npush\nupdate\nversion\nwhoami\n"},
      {"\"$BIN\" pull --ov", 2, "--overwrite\n"},
      {"\"$BIN\" --updatecheck=false -p dir i", 4, "init\n"},
      {"\"$BIN\" completion f", 2, "fish\n"},
      {"\"$BIN\" init --path \"\"", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // Sets the variables bash would set on TAB and calls the function directly. With an empty
    // COMPREPLY printf still prints one blank line, which sed removes. The closing "complete -p"
    // shows that the script registered the function; its "-o default" lets bash fall back to file
    // names when there are no candidates.
    const std::string program =
        "source \"$DIR/completion.bash\"\n"
        "COMP_WORDS=(" +
        c.words +
        ")\n"
        "COMP_CWORD=" +
        std::to_string(c.cword) +
        "\n"
        "__tesselctl_complete\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sed '/^$/d'\n"
        "complete -p tesselctl\n";
    // Paths reach the script as variables, so they need no quoting inside the program text.
    auto env = testing::isolatedEnv(home);
    env["BIN"] = kBinary;
    env["DIR"] = dir.path().string();
    // The two options keep start-up files of the machine from influencing the result.
    const auto r = runIn(work, {"/bin/bash", "--norc", "--noprofile", "-c", program}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected + "complete -o default -F __tesselctl_complete tesselctl\n");
  }
}

// fish asks the script through its own completion machinery.
TEST_F(FrontendE2eTest, FishCompletionCompletesCommandsAndFlags) {
  if (!fs::exists("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  const auto script = run({"completion", "fish", "--updatecheck=false"});
  ASSERT_EQ(script.status, 0);
  testing::writeText(dir / "completion.fish", script.out);
  auto env = testing::isolatedEnv(home);
  // The binary's directory is searched first, and the rest of the isolated PATH stays available.
  env["PATH"] = fs::path(kBinary).parent_path().string() + ":" + env["PATH"];
  const auto r = runIn(work,
                       {"/usr/bin/fish", "--no-config", "-c",
                        "source " + (dir / "completion.fish").string() +
                            "; complete -C'tesselctl pu'; complete -C'tesselctl pull --ov'"},
                       env);
  EXPECT_EQ(r.status, 0) << r.err;
  // The output of both queries in order: two lines for "pu", then one for "pull --ov", each a
  // candidate, a tab and its description.
  EXPECT_EQ(r.out,
            "pull\tpull tesseles from the registry\n"
            "push\tPush changes or a new tessel to the registry\n"
            "--overwrite\toverwrite local changes without asking\n");
}

}  // namespace
}  // namespace tesselctl::commands
