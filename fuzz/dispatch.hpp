// The entry of the targets that fuzz several parts of one subsystem: the
// first byte of an input picks the part (its value modulo the number of
// parts, so that the corpus keeps its meaning), the rest is that part's
// input; an empty input reaches none.
#pragma once

#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

namespace tesselctl::fuzzing {

using Part = void (*)(FuzzedDataProvider&);

template <std::size_t N>
int runPart(const std::uint8_t* data, std::size_t size, const Part (&parts)[N]) {
  if (size == 0) {
    return 0;
  }
  FuzzedDataProvider input(data + 1, size - 1);
  parts[data[0] % N](input);
  return 0;
}

}  // namespace tesselctl::fuzzing
