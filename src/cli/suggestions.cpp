/*
 * Proposes sub-command names for a mistyped word, accepting a name when it is a few edits away or
 * continues what was typed. Both tests work on lower-cased copies, while the name is returned in
 * its own spelling.
 */
#include "suggestions.hpp"

#include <algorithm>
#include <numeric>

namespace tesselctl::cli {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::string x = lower(a);
  const std::string y = lower(b);
  // One row of the distance table is enough: before row i is filled, row[j] holds the distance
  // from the first i - 1 letters of x to the first j of y. It starts as 0, 1, 2 and so on, the
  // cost of pure insertions.
  std::vector<std::size_t> row(y.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      // Saved before being overwritten, because the next column needs it as its diagonal.
      const std::size_t above = row[j];
      const std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::vector<std::string> suggestionsFor(const Command& parent, std::string_view typed) {
  std::vector<std::string> names;
  const std::string typedLower = lower(typed);
  for (const Command* child : parent.children()) {
    const std::string name = child->name();
    if (!child->available() || name == "help") {
      continue;
    }
    // The prefix test catches short beginnings: "ver" is 4 edits from "version" but still matches.
    if (editDistance(typed, name) <= 2 || lower(name).starts_with(typedLower)) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace tesselctl::cli
