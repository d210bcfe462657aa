// The coloured line diff that the review shows before a local file is
// replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesselctl::commands {

// One step of a line edit script.
enum class Edit : std::uint8_t { Equal, Delete, Insert };

// How much memory the search may keep for walking back over its steps, in
// 32-bit entries. The default keeps that under 40 MiB; a tighter budget only
// costs recomputation, never a different script.
inline constexpr std::size_t kDefaultTraceBudget = std::size_t{10} << 20;

// The shortest edit script from `a` to `b` (lines given as numbers below
// 2^32 - 2, equal lines having equal numbers) as Myers' greedy search finds
// it, with the deletion taken whenever both neighbouring diagonals have come
// equally far; so a replaced block lists its deletions before its
// insertions. The script is exactly that of the textbook search with a full
// trace, whatever `traceBudget` is.
std::vector<Edit> editScript(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                             std::size_t traceBudget = kDefaultTraceBudget);

struct Diff {
  std::string text;      // the rendered lines joined by line feeds, none after the last
  bool changed = false;  // the script holds at least one deletion or insertion
};

// Renders the line diff from `oldText` to `newText` (split at every line
// feed, compared byte for byte): deleted lines red with "-", added lines
// green with "+", equal lines after a blank. A run of equal lines keeps its
// first and last `padding` lines and shows " ..." for the rest. The lines'
// control characters are shown as escapes (console::Lines::FileText), so
// the text goes to a terminal as it is.
Diff showDiff(std::string_view oldText, std::string_view newText, std::size_t padding);

}  // namespace tesselctl::commands
