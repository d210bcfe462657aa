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

}  // namespace tesselctl::bench
