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

// Which method made the review's edit script.
enum class ScriptMethod : std::uint8_t {
  Shortest,  // editScript's: the shortest script, deletions first
  Fast,      // that search would have cost too much: a valid script, possibly longer
};

struct ReviewScript {
  std::vector<Edit> edits;
  ScriptMethod method = ScriptMethod::Shortest;
};

// What the review lets the shortest-script search cost on texts of
// `oldLines` and `newLines` lines, in the units of `reviewScript`: a floor
// that covers any edit of a file of some 700 lines, plus an amount per
// line, so that the search never takes much longer than reading the texts.
std::size_t reviewSearchCost(std::size_t oldLines, std::size_t newLines);

// The edit script the review shows. editScript's exactly when its search
// costs at most `searchCost` (each point it settles on a diagonal, plus each
// equal line it follows, until it reaches the end); when how often each line
// occurs on either side already proves that it would cost more, it is not
// even started. Past the cost, a fast method takes over: the lines without
// an equal are edits anyway, lines that occur once on each side anchor the
// rest in order, and between anchors a search of bounded depth matches what
// it can. Its script is valid (it turns `a` into `b`, showing every changed
// line) and lists the deletions of each changed block before its insertions.
ReviewScript reviewScript(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::size_t searchCost,
                          std::size_t traceBudget = kDefaultTraceBudget);

struct Diff {
  std::string text;                              // the rendered lines joined by line feeds, none after the last
  bool changed = false;                          // the script holds at least one deletion or insertion
  ScriptMethod method = ScriptMethod::Shortest;  // how the script was found
};

// Renders the line diff from `oldText` to `newText` (split at every line
// feed, compared byte for byte) with the script of `reviewScript` under
// `reviewSearchCost`: deleted lines red with "-", added lines green with
// "+", equal lines after a blank. A run of equal lines keeps its first and
// last `padding` lines and shows " ..." for the rest. The lines' control
// characters are shown as escapes (console::Lines::FileText), so the text
// goes to a terminal as it is.
Diff showDiff(std::string_view oldText, std::string_view newText, std::size_t padding);

}  // namespace tesselctl::commands
