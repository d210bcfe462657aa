// The review's line diff. The input is the old text, a NUL byte and the new
// text; the byte after the first NUL (if any) picks the padding and the
// search cost. Whatever the texts, the script turns the old lines into the
// new ones, `changed` tells whether the texts differ, and whenever the
// shortest-script search was taken its review is byte for byte the plain
// reference's. A small cost also drives the fast method over these short
// texts, whose script must be valid with its deletions before insertions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/diff.hpp"
#include "../tests/support/reference_diff.hpp"

namespace cmd = tesselctl::commands;
namespace ref = tesselctl::testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  std::uint8_t choice = 0;
  std::string oldText(input.substr(0, cut));
  std::string newText;
  if (cut != std::string_view::npos && cut + 1 < input.size()) {
    choice = static_cast<std::uint8_t>(input[cut + 1]);
    newText = std::string(input.substr(cut + 2));
  }
  const std::size_t padding = choice % 8;

  const cmd::Diff diff = cmd::showDiff(oldText, newText, padding);
  if (diff.changed != (oldText != newText)) {
    __builtin_trap();
  }
  if (diff.method == cmd::ScriptMethod::Shortest && diff.text != ref::referenceRender(oldText, newText, padding)) {
    __builtin_trap();
  }

  const auto [a, b] = ref::referenceLineNumbers(ref::splitAtLineFeeds(oldText), ref::splitAtLineFeeds(newText));
  const std::size_t cost =
      (choice & 0x80) != 0 ? cmd::reviewSearchCost(a.size(), b.size()) : (choice >> 3) * std::size_t{16};
  const cmd::ReviewScript script = cmd::reviewScript(a, b, cost);
  if (!ref::turnsInto(script.edits, a, b)) {
    __builtin_trap();
  }
  if (script.method == cmd::ScriptMethod::Shortest) {
    if (script.edits != ref::referenceScript(a, b)) {
      __builtin_trap();
    }
  } else if (std::adjacent_find(script.edits.begin(), script.edits.end(), [](cmd::Edit x, cmd::Edit y) {
               return x == cmd::Edit::Insert && y == cmd::Edit::Delete;
             }) != script.edits.end()) {
    __builtin_trap();
  }
  return 0;
}
