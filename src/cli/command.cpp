/*
 * Builds a tree of commands and answers questions about it. Parents own their children, and
 * children point back up; set-up binds flags to the caller's variables, which must outlive the
 * tree, and writes the defaults into them at once. Flag and hook lookups climb from a command
 * towards the root, so the nearest definition wins. The Flag pointers they return point into a
 * command's own vector and become invalid when a flag is added to that command.
 */
#include "command.hpp"

#include <algorithm>
#include <utility>

namespace tesselctl::cli {

ArgRule ArgRule::any() { return ArgRule(Kind::Any, 0); }
ArgRule ArgRule::exactly(int count) { return ArgRule(Kind::Exactly, count); }
ArgRule ArgRule::atMost(int count) { return ArgRule(Kind::AtMost, count); }

std::expected<void, std::string> ArgRule::validate(std::size_t given) const {
  // The count must not be negative: as size_t, -1 becomes the largest value, so atMost would
  // accept any number and exactly practically none.
  const auto wanted = static_cast<std::size_t>(count_);
  switch (kind_) {
    case Kind::Any:
      return {};
    case Kind::Exactly:
      if (given != wanted) {
        return std::unexpected("accepts " + std::to_string(count_) + " arg(s), received " + std::to_string(given));
      }
      return {};
    case Kind::AtMost:
      if (given > wanted) {
        return std::unexpected("accepts at most " + std::to_string(count_) + " arg(s), received " +
                               std::to_string(given));
      }
      return {};
  }
  return {};
}

Command::Command(CommandSpec spec) : spec_(std::move(spec)) {
  const std::string own = name();
  // The flag keeps the address of this object's helpFlag_, so a Command must stay where it was
  // built. The deleted copy operations and the unique_ptr children see to that.
  addBoolFlag(FlagScope::Local, helpFlag_, "help", 'h', false, "help for " + (own.empty() ? "this command" : own));
}

// Growing children_ moves only the pointers, so references returned for earlier sub-commands stay
// valid.
Command& Command::addCommand(CommandSpec spec) {
  auto child = std::make_unique<Command>(std::move(spec));
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

void Command::setPersistentPreRun(std::function<void()> hook) { persistentPreRun_ = std::move(hook); }

void Command::addFlag(Flag flag) {
  // A second definition of a name replaces the first, so a command can
  // redefine its own help flag.
  std::erase_if(flags_, [&](const Flag& f) { return f.name == flag.name; });
  // Only long names are compared: two differently named flags may share a shorthand, and
  // lookupShorthand then finds the earlier one. Replacing "help" also unbinds helpFlag_, so
  // helpRequested() stays false for that command.
  flags_.push_back(std::move(flag));
}

void Command::addBoolFlag(FlagScope scope, bool& target, std::string name, char shorthand, bool defaultValue,
                          std::string help) {
  target = defaultValue;
  addFlag(Flag{.name = std::move(name),
               .shorthand = shorthand,
               .kind = FlagKind::Bool,
               .boolTarget = &target,
               .textTarget = nullptr,
               .defaultValue = defaultValue ? "true" : "false",
               .help = std::move(help),
               .scope = scope});
}

void Command::addTextFlag(FlagScope scope, std::string& target, std::string name, char shorthand,
                          std::string defaultValue, std::string help) {
  // This has to be a copy, because the same string is moved into the flag record below.
  target = defaultValue;
  addFlag(Flag{.name = std::move(name),
               .shorthand = shorthand,
               .kind = FlagKind::Text,
               .boolTarget = nullptr,
               .textTarget = &target,
               .defaultValue = std::move(defaultValue),
               .help = std::move(help),
               .scope = scope});
}

void Command::addTextListFlag(FlagScope scope, std::vector<std::string>& target, std::string name, char shorthand,
                              std::string help) {
  target.clear();
  // The kind is Text as for a single value; what marks a list is that listTarget is set and
  // textTarget is null.
  addFlag(Flag{.name = std::move(name),
               .shorthand = shorthand,
               .kind = FlagKind::Text,
               .boolTarget = nullptr,
               .textTarget = nullptr,
               .listTarget = &target,
               .defaultValue = "",
               .help = std::move(help),
               .scope = scope});
}

std::string Command::name() const {
  // Without a blank, find gives npos and substr returns the whole use line: "get NAME" and "get"
  // both yield "get".
  const auto end = spec_.use.find(' ');
  return spec_.use.substr(0, end);
}

std::string Command::commandPath() const {
  if (parent_ == nullptr) {
    return name();
  }
  return parent_->commandPath() + " " + name();
}

bool Command::available() const {
  if (spec_.hidden) {
    return false;
  }
  if (runnable()) {
    return true;
  }
  return std::ranges::any_of(children_, [](const auto& c) { return c->available(); });
}

Command* Command::findChild(std::string_view wanted) const {
  // addCommand does not refuse duplicate names, so the first one registered wins. Hidden commands
  // are found too.
  for (const auto& child : children_) {
    if (child->name() == wanted) {
      return child.get();
    }
  }
  return nullptr;
}

std::vector<Command*> Command::children() const {
  std::vector<Command*> list;
  for (const auto& child : children_) {
    list.push_back(child.get());
  }
  std::ranges::stable_sort(list, {}, [](const Command* c) { return c->name(); });
  return list;
}

const Flag* Command::lookupFlag(std::string_view wanted) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (const Flag& f : c->flags_) {
      // An ancestor's local flag is passed over without ending the search, so a persistent flag of
      // the same name further up is still found.
      if (f.name == wanted && (c == this || f.scope == FlagScope::Persistent)) {
        return &f;
      }
    }
  }
  return nullptr;
}

const Flag* Command::lookupShorthand(char wanted) const {
  // '\0' marks a flag without a shorthand, so searching for it would match the first such flag.
  if (wanted == '\0') {
    return nullptr;
  }
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (const Flag& f : c->flags_) {
      if (f.shorthand == wanted && (c == this || f.scope == FlagScope::Persistent)) {
        return &f;
      }
    }
  }
  return nullptr;
}

std::vector<const Flag*> Command::ownFlags() const {
  std::vector<const Flag*> list;
  for (const Flag& f : flags_) {
    list.push_back(&f);
  }
  std::ranges::sort(list, {}, &Flag::name);
  return list;
}

std::vector<const Flag*> Command::inheritedFlags() const {
  std::vector<const Flag*> list;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const Flag& f : c->flags_) {
      // Comparing addresses keeps only the definition this command would really parse. If the
      // parent and the root both have a persistent "output", the root's is left out; if this
      // command defines its own, both are.
      if (f.scope == FlagScope::Persistent && lookupFlag(f.name) == &f) {
        list.push_back(&f);
      }
    }
  }
  std::ranges::sort(list, {}, &Flag::name);
  return list;
}

// Hooks do not chain: the nearest one replaces those above it. skipPreRun_ is not looked at here,
// so a caller that honours it must test skipsPreRunHooks() itself.
std::function<void()> Command::preRunHook() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistentPreRun_) {
      return c->persistentPreRun_;
    }
  }
  return {};
}

}  // namespace tesselctl::cli
