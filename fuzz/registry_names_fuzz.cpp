// The name rule of the registry's file names and dependency paths
// (checkRegistryFileName, checkRegistryDependencyPath): nothing accepted
// holds a control character (C0 but tab, DEL, C1, the format controls, a
// byte 0x80-0x9F outside UTF-8), so none reaches the file system or a line
// that names the file; everything holding one is refused under both path
// rules; and every refusal, shown as a fatal error is, names the text with
// no control character left and on one line. The first input byte picks
// the path rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "cli/quote.hpp"
#include "commands/workspace.hpp"
#include "control_characters.hpp"
#include "util/terminal_text.hpp"

namespace cmd = tesselctl::commands;

namespace {

using tesselctl::fuzzing::characterAt;
using tesselctl::fuzzing::isControl;

// Whether `text` holds a control character other than tab (or, with
// `tabs`, any at all).
bool holdsControl(std::string_view text, bool tabs = false) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = characterAt(text, at);
    if (isControl(c) && (tabs || c.stray || c.code != '\t')) {
      return true;
    }
    at += c.length;
  }
  return false;
}

// A refusal as Execute prints it: one line naming `text`, nothing left to act on a terminal.
void checkRefusal(const std::string& error, std::string_view head, std::string_view text) {
  const std::string shown = tesselctl::console::terminalText(error, tesselctl::console::Lines::Several);
  const std::string named = std::string(head) + tesselctl::cli::quoted(text) + " from the registry: ";
  if (holdsControl(shown, true) || !error.starts_with(named)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const cmd::PathRules rules = input.ConsumeBool() ? cmd::PathRules::windows : cmd::PathRules::posix;
  const std::string name = input.ConsumeRandomLengthString(64);
  const std::string path = input.ConsumeRemainingBytesAsString();

  for (const cmd::PathRules each :
       {rules, rules == cmd::PathRules::posix ? cmd::PathRules::windows : cmd::PathRules::posix}) {
    const auto file = cmd::checkRegistryFileName(name, each);
    if (file ? holdsControl(name) : false) {
      __builtin_trap();
    }
    if (!file) {
      checkRefusal(file.error(), "refusing the file name ", name);
    }
    const auto dependency = cmd::checkRegistryDependencyPath(path, each);
    if (dependency ? holdsControl(path) : false) {
      __builtin_trap();
    }
    if (!dependency) {
      checkRefusal(dependency.error(), "refusing the dependency path ", path);
    }
  }
  return 0;
}
