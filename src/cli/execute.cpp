#include "execute.hpp"

#include <ostream>

#include "completion.hpp"
#include "parser.hpp"
#include "quote.hpp"
#include "suggestions.hpp"

namespace tesselctl::cli {
namespace {

std::unexpected<std::string> complain(const Command& command, const std::string& message, const Environment& env) {
  env.err << "Error: " << message << "\n" << command.usage() << "\n";
  return std::unexpected(message);
}

std::unexpected<std::string> unknownCommand(const Command& root, const std::string& word, const Environment& env) {
  std::string message = "unknown command " + quoted(word) + " for " + quoted(root.commandPath());
  if (const auto names = suggestionsFor(root, word); !names.empty()) {
    message += "\n\nDid you mean this?\n";
    for (const auto& name : names) {
      message += "\t" + name + "\n";
    }
  }
  env.err << "Error: " << message << "\n"
          << "Run '" << root.commandPath() << " --help' for usage.\n";
  return std::unexpected(message);
}

void addHelpCommand(Command& root, std::string_view programName) {
  Command* top = &root;
  root.addCommand(CommandSpec{.use = "help [command]",
                              .shortHelp = "Help about any command",
                              .longHelp = "Help provides help for any command in the application.\nSimply type " +
                                          std::string(programName) + " help [path to command] for full details.",
                              .args = ArgRule::any(),
                              .run =
                                  [top](const Invocation& call) {
                                    const Command* target = top;
                                    for (const auto& word : call.args) {
                                      target = target->findChild(word);
                                      if (target == nullptr) {
                                        std::string topic;
                                        for (const auto& w : call.args) {
                                          topic += (topic.empty() ? "" : " ") + w;
                                        }
                                        call.out << "Unknown help topic " << quoted(topic) << "\n" << top->usage();
                                        return;
                                      }
                                    }
                                    call.out << target->help();
                                  },
                              .hidden = false,
                              .rawArgs = false});
}

}  // namespace

void addDefaultCommands(Command& root, std::string_view programName) {
  // These checks let a program bring its own help command and let execute run repeatedly on one
  // tree without duplicates.
  if (root.findChild("help") == nullptr) {
    addHelpCommand(root, programName);
  }
  if (root.findChild("completion") == nullptr) {
    addCompletionCommands(root, programName);
  }
}

std::expected<void, std::string> execute(Command& root, const Args& args, const Environment& env) {
  addDefaultCommands(root, env.programName);
  const FoundCommand found = findCommand(root, args);
  if (found.unknown) {
    return unknownCommand(root, *found.unknown, env);
  }
  Command& command = *found.command;
  const auto positional = parseFlags(found, args);
  if (!positional) {
    return complain(command, positional.error(), env);
  }
  // Tested before the argument rule, so "--help" works even where required arguments are absent.
  if (command.helpRequested() || !command.runnable()) {
    env.out << command.help();
    return {};
  }
  if (const auto valid = command.spec().args.validate(positional->size()); !valid) {
    return complain(command, valid.error(), env);
  }
  // Hooks wait until the line has been accepted, so neither a help request nor a wrong argument
  // count triggers them.
  if (!command.skipsPreRunHooks()) {
    if (const auto hook = command.preRunHook()) {
      hook();
    }
  }
  // Invocation holds references, and positional ends with this function, so an action must copy
  // any arguments it keeps.
  command.spec().run(Invocation{.command = command, .args = *positional, .out = env.out});
  return {};
}

}  // namespace tesselctl::cli
