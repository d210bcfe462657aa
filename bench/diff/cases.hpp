// The review's benchmark cases: pairs of .proto-like texts, made the same
// way on every run.
#pragma once

#include <string>
#include <utility>

namespace tesselctl::bench {

struct DiffCase {
  const char* name;
  std::string oldText;
  std::string newText;
};

// (a) 2,000 lines, 50 of them changed, spread evenly.
DiffCase smallEdit();
// (b) 100,000 lines, 1% of them changed, spread evenly.
DiffCase largeEdit();
// (c) 20,000 lines against 20,000 others, no line in common.
DiffCase nothingInCommon();
// (d) 20,000 lines, every other one changed.
DiffCase everyOtherLine20k();
// (e) 200,000 lines, every other one changed.
DiffCase everyOtherLine200k();
// (f) two unrelated definitions of 200,000 lines each: different messages
// and fields, sharing only the lines every definition has (closing braces,
// blank lines, a few common fields).
DiffCase unrelatedFiles();
// (g) 200,000 lines against the same lines in a shuffled order.
DiffCase shuffledCopy();
// (h) 200,000 lines, one in 90 changed: the shortest-script search nearly
// spends its allowance, the slowest the review gets on a file of that length.
DiffCase nearTheAllowance();

}  // namespace tesselctl::bench
