// The review's fast method, for texts whose shortest edit script would cost
// too much to find (private to the diff).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "diff.hpp"

namespace tesselctl::commands::fast {

// The lines of both texts renumbered 0, 1, ... in order of first sight, and
// how often each number occurs in either text.
struct LineTable {
  std::vector<std::uint32_t> a, b;
  std::vector<std::uint32_t> inA, inB;

  static LineTable of(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

  // The most lines that any edit script can keep equal: for each line, the
  // fewer of its occurrences in `a` and in `b`, summed.
  std::size_t mostEqualLines() const;
};

// A valid edit script from `lines.a` to `lines.b`, found in time about
// linear in their length: common first and last lines stay equal; lines that
// have no equal on the other side are edits; lines that occur exactly once
// on each side anchor the rest (the longest run of them in the same order);
// between two anchors, a greedy search of bounded depth, restarted from the
// furthest point it reaches, matches what it can, until it has spent a
// bounded amount of work in all. Every changed block lists its deletions
// before its insertions.
std::vector<Edit> script(const LineTable& lines);

}  // namespace tesselctl::commands::fast
