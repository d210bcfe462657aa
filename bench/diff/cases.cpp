#include "cases.hpp"

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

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

// `count` messages of a few fields each, named after `flavour`; besides the
// braces and blank lines, the fields "id" and "name" recur in every file.
std::string definitions(char flavour, int count) {
  std::mt19937 rng(static_cast<unsigned>(flavour));
  std::string out = "syntax = \"proto3\";\n\npackage p" + std::string(1, flavour) + ";\n\n";
  char buffer[96];
  for (int i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "message M%c%d {\n", flavour, i);
    out += buffer;
    out += "  string id = 1;\n";
    const int fields = 2 + static_cast<int>(rng() % 8);
    for (int f = 0; f < fields; ++f) {
      std::snprintf(buffer, sizeof buffer, "  %s f_%c%d_%d = %d;\n", rng() % 2 == 0 ? "string" : "int64", flavour, i, f,
                    f + 2);
      out += buffer;
    }
    if (rng() % 3 == 0) out += "  string name = 99;\n";
    out += "}\n\n";
  }
  return out;
}

// The first `lines` lines of `text`.
std::string firstLines(const std::string& text, int lines) {
  std::size_t end = 0;
  for (int i = 0; i < lines && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return text.substr(0, end);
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

DiffCase nearTheAllowance() { return edited("h: 200000 lines, 1 in 90 changed", 200000, 90); }

DiffCase everyOtherLine20k() { return edited("d: 20000 lines, every other changed", 20000, 2); }
DiffCase everyOtherLine200k() { return edited("e: 200000 lines, every other changed", 200000, 2); }

DiffCase unrelatedFiles() {
  // About 7.5 lines a message: 28,000 messages are enough for 200,000 lines.
  return {"f: 200000 lines, unrelated files", firstLines(definitions('a', 28000), 200000),
          firstLines(definitions('b', 28000), 200000)};
}

DiffCase shuffledCopy() {
  DiffCase c{"g: 200000 lines, shuffled copy", {}, {}};
  std::vector<int> order(200000);
  for (int i = 0; i < static_cast<int>(order.size()); ++i) {
    order[static_cast<std::size_t>(i)] = i;
    c.oldText += line(i, 'a') + "\n";
  }
  // Fisher-Yates with the generator's raw numbers, so every library shuffles alike.
  std::mt19937 rng(42);
  for (std::size_t i = order.size() - 1; i > 0; --i) {
    std::swap(order[i], order[rng() % (i + 1)]);
  }
  for (const int i : order) c.newText += line(i, 'a') + "\n";
  return c;
}

}  // namespace tesselctl::bench
