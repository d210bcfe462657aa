// A small command tree shaped like a real program's: persistent flags on the
// root, a local persistent flag on one command, argument rules, a grouping
// command, and actions that record what ran.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "cli/command.hpp"
#include "cli/execute.hpp"

namespace tesselctl::cli::testing {

// A command record with the fields that tests care about.
inline CommandSpec spec(std::string use, std::string shortHelp, ArgRule args, Action run, bool hidden = false) {
  // longHelp and rawArgs are fixed here; a test that needs another value changes the returned
  // record before adding it to a tree.
  return CommandSpec{.use = std::move(use),
                     .shortHelp = std::move(shortHelp),
                     .longHelp = "",
                     .args = args,
                     .run = std::move(run),
                     .hidden = hidden,
                     .rawArgs = false};
}

struct Recorded {
  std::string path = "<none>";  // command path of the action that ran
  Args args;
  int hookRuns = 0;
  std::string basePath;
  std::string address;
  bool show = false;
  bool force = false;
  bool updatecheck = false;
  bool overwrite = false;
};

// The flags refer to fields of `seen`, and the hook and the actions capture `this`, so a tree must
// stay where it was constructed. `seen` is declared before `root` and is therefore destroyed after
// it.
struct TestTree {
  Recorded seen;
  std::unique_ptr<Command> root;

  TestTree() {
    root = std::make_unique<Command>(spec("", "", ArgRule::any(), record()));
    root->setPersistentPreRun([this] { ++seen.hookRuns; });
    root->addTextFlag(FlagScope::Persistent, seen.basePath, "path", 'p', ".", "overwrite the working directory");
    root->addTextFlag(FlagScope::Persistent, seen.address, "address", 'a', "host.example:443",
                      "overwrite the server address");
    root->addBoolFlag(FlagScope::Persistent, seen.show, "show", 's', false, "show only");
    root->addBoolFlag(FlagScope::Persistent, seen.force, "force", 'f', false, "try to force an action");
    root->addBoolFlag(FlagScope::Persistent, seen.updatecheck, "updatecheck", '\0', true, "check for update when run");
    root->addCommand(spec("init [name]", "init a thing", ArgRule::exactly(1), record()));
    Command& pull = root->addCommand(spec("pull [optional: name...]", "pull things", ArgRule::atMost(1), record()));
    pull.addBoolFlag(FlagScope::Persistent, seen.overwrite, "overwrite", '\0', false, "overwrite without asking");
    root->addCommand(spec("push [name]", "push a thing", ArgRule::exactly(1), record()));
    root->addCommand(spec("version", "print the version", ArgRule::any(), record()));
    // The empty action makes this a pure grouping command: calling it prints help and does not
    // reach the hook.
    Command& group = root->addCommand(spec("group", "a group of commands", ArgRule::any(), {}));
    group.addCommand(spec("leaf", "a leaf", ArgRule::any(), record()));
    root->addCommand(spec("secret", "hidden", ArgRule::any(), record(), true));
  }

  Action record() {
    return [this](const Invocation& call) {
      seen.path = call.command.commandPath();
      seen.args = call.args;
      // The path of a subcommand brings its own leading space, so init prints "ran init" and the
      // root just "ran".
      call.out << "ran" << seen.path << "\n";
    };
  }

  struct Outcome {
    std::expected<void, std::string> result;
    std::string out;
    std::string err;
  };

  Outcome run(const Args& args) {
    // The streams are local, so an Outcome holds the text of one run only. `seen` is not reset: on
    // a second run of the same tree hookRuns continues from its old value.
    std::ostringstream out;
    std::ostringstream err;
    auto result = execute(*root, args, Environment{.programName = "prog", .out = out, .err = err});
    return {std::move(result), out.str(), err.str()};
  }

  // Looks among the direct children of the root only, and the name must exist because the result
  // is dereferenced at once. Deeper commands are reached with findChild(), as in
  // command("group").findChild("leaf").
  Command& command(std::string_view name) { return *root->findChild(name); }
};

}  // namespace tesselctl::cli::testing
