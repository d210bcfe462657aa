#include "cases.hpp"

#include <cstdio>

namespace tesselctl::bench {
namespace {

// One line of a message body; `variant` changes the line's text but not its
// shape.
std::string line(int i, char variant) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "  %s field_%c_%d = %d; // tag %08x", i % 3 == 0 ? "string" : "int64", variant,
                i, i + 1, static_cast<unsigned>(i) * 2654435761u);
  return buffer;
}

// `lines` lines; every `every`-th of the new text (starting at every/2) differs.
DiffCase edited(const char* name, int lines, int every) {
  DiffCase c{name, {}, {}};
  for (int i = 0; i < lines; ++i) {
    c.oldText += line(i, 'a') + "\n";
    c.newText += line(i, i % every == every / 2 ? 'b' : 'a') + "\n";
  }
  return c;
}

}  // namespace

DiffCase smallEdit() { return edited("a: 2000 lines, 50 changed", 2000, 40); }
DiffCase largeEdit() { return edited("b: 100000 lines, 1% changed", 100000, 100); }

DiffCase nothingInCommon() {
  DiffCase c{"c: 20000 lines, none in common", {}, {}};
  for (int i = 0; i < 20000; ++i) {
    c.oldText += line(i, 'a') + "\n";
    c.newText += line(i, 'b') + "\n";
  }
  return c;
}

}  // namespace tesselctl::bench
