// What both searches of the diff share (the shortest one in diff.cpp, the
// bounded one in diff_fast.cpp): the diagonals k = x - y that row d of
// Myers' search holds inside the grid of a text of n lines (x, along)
// against one of m lines (y, down), and the mark of a diagonal it does not
// hold (private to the diff).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tesselctl::commands {

// Stands for a diagonal that a row does not hold; loses every comparison.
inline constexpr std::int32_t kAbsent = std::numeric_limits<std::int32_t>::min() / 2;

// The lowest diagonal of d's parity at or above both -d and -m.
constexpr int lowestDiagonal(int d, int m) {
  const int k = std::max(-d, -m);
  return ((k + d) & 1) != 0 ? k + 1 : k;
}

// The highest diagonal of d's parity at or below both d and n.
constexpr int highestDiagonal(int d, int n) {
  const int k = std::min(d, n);
  return ((k + d) & 1) != 0 ? k - 1 : k;
}

}  // namespace tesselctl::commands
