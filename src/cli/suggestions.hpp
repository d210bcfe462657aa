// "Did you mean this?" for a mistyped command word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"

namespace tesselctl::cli {

// Edit distance (insertions, deletions, substitutions) between the two texts
// with ASCII letters compared case-insensitively.
std::size_t editDistance(std::string_view a, std::string_view b);

// The names of `parent`'s sub-commands close to `typed`: edit distance at
// most 2, or the name begins with `typed` (case-insensitive). Hidden
// commands and `help` are never proposed. Sorted by name.
std::vector<std::string> suggestionsFor(const Command& parent, std::string_view typed);

}  // namespace tesselctl::cli
