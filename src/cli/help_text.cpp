// Help and usage texts of a command. The layout is fixed byte for byte: users
// and scripts compare it, and the tests hold golden copies.
#include <algorithm>
#include <string>
#include <vector>

#include "command.hpp"
#include "quote.hpp"

namespace tesselctl::cli {
namespace {

constexpr std::size_t kMinNamePadding = 11;

std::string trimRight(std::string text) {
  const auto end = text.find_last_not_of(" \t\r\n\v\f");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// One line per flag: the left part (short form, long form, value type), the
// help three blanks after the block's longest left part, then the default
// unless it is empty or false.
std::string flagBlock(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t widest = 0;
  for (const Flag* f : flags) {
    std::string left =
        f->shorthand != '\0' ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    if (f->kind == FlagKind::Text) {
      left += " string";
    }
    std::string right = f->help;
    if (f->kind == FlagKind::Text && !f->defaultValue.empty()) {
      right += " (default " + quoted(f->defaultValue) + ")";
    } else if (f->kind == FlagKind::Bool && f->defaultValue == "true") {
      right += " (default true)";
    }
    widest = std::max(widest, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  const std::size_t column = widest + 3;
  std::string block;
  for (const auto& [left, right] : lines) {
    block += left + std::string(column - left.size(), ' ');
    // Continuation lines of a help text stay in the help column.
    for (const char c : right) {
      block += c;
      if (c == '\n') {
        block += std::string(column, ' ');
      }
    }
    block += '\n';
  }
  return trimRight(block);
}

bool hasAvailableChildren(const Command& command) {
  const auto list = command.children();
  return std::ranges::any_of(list, [](const Command* c) { return c->available(); });
}

}  // namespace

std::string Command::useLine() const {
  std::string line = parent_ != nullptr ? parent_->commandPath() + " " + spec_.use : spec_.use;
  if (line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

std::string Command::usage() const {
  const bool grouping = hasAvailableChildren(*this);
  std::string text = "Usage:";
  if (runnable()) {
    text += "\n  " + useLine();
  }
  if (grouping) {
    text += "\n  " + commandPath() + " [command]";
    std::vector<const Command*> listed;
    std::size_t padding = kMinNamePadding;
    for (const Command* c : children()) {
      if (c->available()) {
        listed.push_back(c);
        padding = std::max(padding, c->name().size());
      }
    }
    text += "\n\nAvailable Commands:";
    for (const Command* c : listed) {
      const std::string n = c->name();
      text += "\n  " + n + std::string(padding - n.size(), ' ') + " " + c->spec().shortHelp;
    }
  }
  if (const auto own = ownFlags(); !own.empty()) {
    text += "\n\nFlags:\n" + flagBlock(own);
  }
  if (const auto inherited = inheritedFlags(); !inherited.empty()) {
    text += "\n\nGlobal Flags:\n" + flagBlock(inherited);
  }
  if (grouping) {
    text += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

std::string Command::help() const {
  std::string text;
  const std::string head = trimRight(spec_.longHelp.empty() ? spec_.shortHelp : spec_.longHelp);
  if (!head.empty()) {
    text = head + "\n\n";
  }
  if (runnable() || !children_.empty()) {
    text += usage();
  }
  return text;
}

}  // namespace tesselctl::cli
