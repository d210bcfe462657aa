#include "parser.hpp"

#include <array>

#include "quote.hpp"

namespace tesselctl::cli {
namespace {

// The size checks leave a bare "--" and a bare "-" outside both tests: the first ends flag
// parsing, the second counts as an ordinary word.
bool isLongFlag(const std::string& word) { return word.size() > 2 && word.starts_with("--"); }
bool isShortFlag(const std::string& word) { return word.size() > 1 && word[0] == '-' && word[1] != '-'; }

}  // namespace

// Mirrors the value rules of parseFlags without setting anything, so a change to one needs the
// same change in the other.
bool flagTakesNextWord(const Command& command, const std::string& word) {
  if (isLongFlag(word)) {
    if (word.find('=') != std::string::npos) {
      return false;
    }
    const Flag* flag = command.lookupFlag(std::string_view(word).substr(2));
    return flag != nullptr && flag->kind == FlagKind::Text;
  }
  if (isShortFlag(word)) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      const Flag* flag = command.lookupShorthand(word[i]);
      if (flag == nullptr) {
        return false;
      }
      if (flag->kind == FlagKind::Text) {
        // A text flag ends the cluster. With v boolean and o text, "-vo" takes the next word,
        // while in "-ofile" the rest of the word is already the value.
        return i + 1 == word.size();
      }
      if (i + 1 < word.size() && word[i + 1] == '=') {
        return false;
      }
    }
  }
  return false;
}

namespace {

std::string flagTitle(const Flag& flag) {
  return flag.shorthand != '\0' ? std::string("-") + flag.shorthand + ", --" + flag.name : "--" + flag.name;
}

std::expected<void, std::string> setFlag(const Flag& flag, const std::string& value) {
  if (flag.kind == FlagKind::Text) {
    if (flag.listTarget != nullptr) {
      flag.listTarget->push_back(value);
    } else {
      *flag.textTarget = value;
    }
    return {};
  }
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "false", "FALSE", "False"};
  for (const auto word : kTrue) {
    if (value == word) {
      *flag.boolTarget = true;
      return {};
    }
  }
  for (const auto word : kFalse) {
    if (value == word) {
      *flag.boolTarget = false;
      return {};
    }
  }
  return std::unexpected("invalid argument " + quoted(value) + " for " + quoted(flagTitle(flag)) +
                         " flag: not a boolean value (true or false)");
}

std::string shortTitle(char letter, const std::string& word) { return std::string("'") + letter + "' in " + word; }

}  // namespace

FoundCommand findCommand(Command& root, const Args& words) {
  FoundCommand found;
  found.command = &root;
  // One mark per word, so parseFlags can index the marks without a bounds check as long as it gets
  // the same words.
  found.commandWord.assign(words.size(), false);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      break;
    }
    if (isLongFlag(word) || isShortFlag(word)) {
      // The lookup uses the command reached so far. If that command does not know the flag, the
      // following word is still tried as a command name.
      if (flagTakesNextWord(*found.command, word)) {
        ++i;
      }
      continue;
    }
    // After the first positional word the descent is over, so a later word that matches a
    // sub-command stays an argument.
    if (found.sawPositional) {
      continue;
    }
    if (Command* child = found.command->findChild(word); child != nullptr) {
      found.commandWord[i] = true;
      found.command = child;
      if (child->spec().rawArgs) {
        found.rawFrom = i + 1;
        break;
      }
      continue;
    }
    found.sawPositional = true;
    // The root takes no positional words of its own: a first word that names
    // no command is a mistyped command.
    if (found.command == &root && !root.children().empty()) {
      found.unknown = word;
    }
  }
  return found;
}

std::expected<Args, std::string> parseFlags(const FoundCommand& found, const Args& words) {
  const Command& command = *found.command;
  // Words from rawFrom on are handed over untouched, dashes and "--" included, and no flag is set.
  if (command.spec().rawArgs) {
    return Args(words.begin() + static_cast<std::ptrdiff_t>(found.rawFrom), words.end());
  }
  Args positional;
  // The next word as a flag's value; never a word that named a command.
  auto nextValue = [&](std::size_t& i) -> std::optional<std::string> {
    // Advancing the caller's index keeps the outer loop from reading the value again as a word.
    // The value may itself begin with a dash.
    if (i + 1 < words.size() && !found.commandWord[i + 1]) {
      return words[++i];
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (found.commandWord[i]) {
      continue;
    }
    const std::string& word = words[i];
    if (word == "--") {
      // Everything after "--" is positional even if it looks like a flag; the "--" itself is
      // dropped.
      positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (isLongFlag(word)) {
      const std::string body = word.substr(2);
      const auto equals = body.find('=');
      // Only the first equals sign splits, so "--name=a=b" gives the value "a=b". Without one,
      // npos makes substr take the whole body.
      const std::string name = body.substr(0, equals);
      if (name.empty() || name[0] == '-') {
        return std::unexpected("bad flag syntax: " + word);
      }
      const Flag* flag = command.lookupFlag(name);
      if (flag == nullptr) {
        return std::unexpected("unknown flag: --" + name);
      }
      std::expected<void, std::string> set;
      if (equals != std::string::npos) {
        set = setFlag(*flag, body.substr(equals + 1));
      } else if (flag->kind == FlagKind::Bool) {
        // A boolean never consumes the next word: in "--flag false" the word "false" becomes
        // positional, and only "--flag=false" turns it off.
        set = setFlag(*flag, "true");
      } else if (auto value = nextValue(i)) {
        set = setFlag(*flag, *value);
      } else {
        return std::unexpected("flag needs an argument: --" + name);
      }
      if (!set) {
        return std::unexpected(set.error());
      }
      continue;
    }
    if (isShortFlag(word)) {
      // Letters are handled left to right. With v boolean and o text, "-vofile" sets v to true,
      // then gives o the value "file" and stops.
      for (std::size_t j = 1; j < word.size(); ++j) {
        const Flag* flag = command.lookupShorthand(word[j]);
        if (flag == nullptr) {
          return std::unexpected("unknown shorthand flag: " + shortTitle(word[j], word));
        }
        const std::string rest = word.substr(j + 1);
        std::expected<void, std::string> set;
        bool done = false;
        if (flag->kind == FlagKind::Bool) {
          if (rest.starts_with("=")) {
            set = setFlag(*flag, rest.substr(1));
            done = true;
          } else {
            set = setFlag(*flag, "true");
          }
        } else {
          done = true;
          if (!rest.empty()) {
            // One leading equals sign is dropped, so "-o=x" and "-ox" both give "x", and "-o="
            // gives an empty value without touching the next word.
            set = setFlag(*flag, rest.starts_with("=") ? rest.substr(1) : rest);
          } else if (auto value = nextValue(i)) {
            set = setFlag(*flag, *value);
          } else {
            return std::unexpected("flag needs an argument: " + shortTitle(word[j], word));
          }
        }
        if (!set) {
          return std::unexpected(set.error());
        }
        if (done) {
          break;
        }
      }
      continue;
    }
    positional.push_back(word);
  }
  return positional;
}

}  // namespace tesselctl::cli
