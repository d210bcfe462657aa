// A tree of commands with flags, help texts and argument rules. One table of
// Command records drives dispatch, help, usage, completion and suggestions;
// see execute.hpp for running it over a command line.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tesselctl::cli {

using Args = std::vector<std::string>;

// How many positional arguments a command takes.
class ArgRule {
 public:
  // Any number; the default.
  static ArgRule any();
  // Exactly `count`: "accepts %d arg(s), received %d".
  static ArgRule exactly(int count);
  // At most `count`: "accepts at most %d arg(s), received %d".
  static ArgRule atMost(int count);

  // The rule's message when `given` arguments break it.
  std::expected<void, std::string> validate(std::size_t given) const;

 private:
  enum class Kind { Any, Exactly, AtMost };
  ArgRule(Kind kind, int count) : kind_(kind), count_(count) {}
  Kind kind_;
  int count_;
};

// Local flags belong to their command; persistent ones also to every
// command below it.
enum class FlagScope { Local, Persistent };

enum class FlagKind { Bool, Text };

// One flag bound to a variable of the caller's, which the parser writes.
struct Flag {
  std::string name;       // long form without the dashes
  char shorthand = '\0';  // one-letter form; '\0' for none
  FlagKind kind = FlagKind::Bool;
  bool* boolTarget = nullptr;
  std::string* textTarget = nullptr;
  std::vector<std::string>* listTarget = nullptr;  // a Text flag given any number of times: each value appended
  std::string defaultValue;                        // as text: "true"/"false" for Bool
  std::string help;
  FlagScope scope = FlagScope::Local;
};

class Command;

// What an action gets: its command, the positional arguments and the stream
// for normal output.
struct Invocation {
  Command& command;
  const Args& args;
  std::ostream& out;
};

using Action = std::function<void(const Invocation&)>;

struct CommandSpec {
  std::string use;        // the first word is the command's name
  std::string shortHelp;  // one line for "Available Commands:"
  std::string longHelp;   // the head of the command's help; shortHelp when empty
  ArgRule args = ArgRule::any();
  Action run;            // empty: the command only groups sub-commands and prints its help
  bool hidden = false;   // left out of listings, suggestions and completion
  bool rawArgs = false;  // every word after the command's name reaches the action unparsed
};

class Command {
 public:
  // Every command is born with its local -h/--help flag.
  explicit Command(CommandSpec spec);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Registers a sub-command and gives it back for further set-up.
  Command& addCommand(CommandSpec spec);

  // Runs before the action of this command and of every command below it
  // that has no hook of its own.
  void setPersistentPreRun(std::function<void()> hook);

  // Defines a flag and sets `target` to its default. `shorthand` '\0': none.
  void addBoolFlag(FlagScope scope, bool& target, std::string name, char shorthand, bool defaultValue,
                   std::string help);
  void addTextFlag(FlagScope scope, std::string& target, std::string name, char shorthand, std::string defaultValue,
                   std::string help);
  // A text flag that may be given more than once: `target` is emptied, and
  // each value given is appended to it in the order of the line.
  void addTextListFlag(FlagScope scope, std::vector<std::string>& target, std::string name, char shorthand,
                       std::string help);

  // The first word of the use line.
  std::string name() const;
  // The names from the root down, each after a blank; the root's is its use
  // line's first word (possibly empty).
  std::string commandPath() const;
  // The usage line: parent's path, a blank, the use line, " [flags]".
  std::string useLine() const;
  // The usage block ("Usage:" ... up to the closing line), ending in "\n".
  std::string usage() const;
  // The long (or short) help, an empty line and the usage block.
  std::string help() const;

  const CommandSpec& spec() const { return spec_; }
  Command* parent() const { return parent_; }
  bool runnable() const { return static_cast<bool>(spec_.run); }
  bool hidden() const { return spec_.hidden; }
  // Not hidden, and runnable or grouping some available command.
  bool available() const;

  // The sub-command named exactly `name`, or nullptr.
  Command* findChild(std::string_view name) const;
  // The sub-commands sorted by name.
  std::vector<Command*> children() const;

  // The flags this command parses: its own and the persistent ones of its
  // ancestors, nearest first. nullptr when unknown.
  const Flag* lookupFlag(std::string_view name) const;
  const Flag* lookupShorthand(char shorthand) const;
  // Its own flags (local and persistent), sorted by name.
  std::vector<const Flag*> ownFlags() const;
  // Persistent flags of its ancestors that it does not shadow, sorted by name.
  std::vector<const Flag*> inheritedFlags() const;

  // The hook that runs before this command's action: its own or the nearest
  // ancestor's; empty when none.
  std::function<void()> preRunHook() const;

  // Whether -h/--help was given on the line just parsed.
  bool helpRequested() const { return helpFlag_; }

  // Marks the hidden command that shells call for completion: ancestors'
  // pre-run hooks do not run for it.
  void skipPreRunHooks() { skipPreRun_ = true; }
  bool skipsPreRunHooks() const { return skipPreRun_; }

 private:
  void addFlag(Flag flag);

  CommandSpec spec_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Flag> flags_;
  std::function<void()> persistentPreRun_;
  bool helpFlag_ = false;
  bool skipPreRun_ = false;
};

}  // namespace tesselctl::cli
