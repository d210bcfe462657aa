#include "commands/diff.hpp"

#include "commands/escape_filter.hpp"
#include "reference_diff.hpp"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tesselctl::commands::Edit;
using tesselctl::commands::editScript;
using tesselctl::commands::reviewScript;
using tesselctl::commands::reviewSearchCost;
using tesselctl::commands::ScriptMethod;
using tesselctl::commands::showDiff;
using tesselctl::testing::referenceRender;
using tesselctl::testing::referenceScript;
using tesselctl::testing::turnsInto;

// The sign sits inside the coloured part and the reset comes before the line feed, so a colour
// does not run on into the next line.
std::string red(const std::string& line) { return "\x1b[31m-" + line + "\x1b[0m"; }
std::string green(const std::string& line) { return "\x1b[32m+" + line + "\x1b[0m"; }
// Equal lines carry one space where the others have a sign, so an empty equal line still appears
// as " ".
std::string same(const std::string& line) { return " " + line; }

// Line feeds go between lines and not after the last, which matches how a review ends.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += (i == 0 ? "" : "\n") + lines[i];
  }
  return out;
}

// "l0\nl1\n...": `count` numbered lines, each followed by a line feed.
std::string numbered(int count) {
  // The final line feed matters to callers: numbered(2) + "x" is "l0\nl1\nx", three lines with x
  // on its own.
  std::string out;
  for (int i = 0; i < count; ++i) out += "l" + std::to_string(i) + "\n";
  return out;
}

std::vector<std::string> sameLines(std::initializer_list<int> indexes) {
  std::vector<std::string> out;
  for (int i : indexes) out.push_back(same("l" + std::to_string(i)));
  return out;
}

// The left side is taken by value, so it can be extended and returned while the caller's vector
// stays as it was.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct DiffCase {
  const char* name;
  std::string oldText, newText;
  std::vector<std::string> lines;
  bool changed;
};

TEST(ShowDiff, RendersTheCasesOfTheReview) {
  const std::vector<DiffCase> cases = {
      {"one replaced line", "a\nb\nc", "a\nB\nc", {same("a"), red("b"), green("B"), same("c")}, true},
      {"identical texts", "x\ny\n", "x\ny\n", {same("x"), same("y"), same("")}, false},
      {"leading run of 12 equal lines", numbered(12) + "x", numbered(12) + "y",
       sameLines({0, 1, 2, 3, 4}) + std::vector<std::string>{same("...")} + sameLines({7, 8, 9, 10, 11}) +
           std::vector<std::string>{red("x"), green("y")},
       true},
      {"run of exactly 10 stays whole", numbered(10) + "x", numbered(10) + "y",
       sameLines({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) + std::vector<std::string>{red("x"), green("y")}, true},
      {"run of 11 after an edit", "x\n" + numbered(10) + "l10", "y\n" + numbered(10) + "l10",
       std::vector<std::string>{red("x"), green("y")} + sameLines({0, 1, 2, 3, 4}) +
           std::vector<std::string>{same("...")} + sameLines({6, 7, 8, 9, 10}),
       true},
      {"empty file against one line", "", "a", {red(""), green("a")}, true},
      {"replaced block: deletions first",
       "p\na\nb\nq",
       "p\nc\nd\nq",
       {same("p"), red("a"), red("b"), green("c"), green("d"), same("q")},
       true},
      {"carriage returns are part of the line",
       "a\r\nb\r\n",
       "a\nb\n",
       {red("a\r"), red("b\r"), green("a"), green("b"), same("")},
       true},
      {"both empty", "", "", {same("")}, false},
      // What the registry sends reaches the terminal as text: a title, a
      // cleared screen, a carriage return inside a line, an override and a
      // one-character CSI can neither act nor hide a line.
      {"control characters show as escapes",
       "k\n\x1b]0;t\x07\x1b[2J\x1b[H\nkeep\rover\n",
       "k\n\xe2\x80\xae"
       "evil\xc2\x9b"
       "2J\t\r\n",
       {same("k"), red("\\x1b]0;t\\x07\\x1b[2J\\x1b[H"), red("keep\\x0dover"), green("\\u202eevil\\u009b2J\t\r"),
        same("")},
       true},
      // Lines are compared as sent: an escape sequence and its escaped form
      // look alike, but the change is shown.
      {"an escape against its escaped form",
       "\x1b[8m\n",
       "\\x1b[8m\n",
       {red("\\x1b[8m"), green("\\x1b[8m"), same("")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto diff = showDiff(c.oldText, c.newText, 5);
    EXPECT_EQ(diff.text, joined(c.lines));
    EXPECT_EQ(diff.changed, c.changed);
    EXPECT_EQ(diff.method, ScriptMethod::Shortest);
  }
}

// Random texts over a few lines, so that equal lines, repeated lines, long
// equal runs and empty texts all turn up.
std::string randomText(std::mt19937& rng) {
  // "a" and "a\r" differ in the carriage return alone, and the empty piece produces blank lines in
  // the middle of a text.
  static const std::vector<std::string> pieces = {"a", "b", "c", "", "a\r", "syntax = \"proto3\";"};
  std::uniform_int_distribution<int> count(0, 30);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::string text;
  const int lines = count(rng);
  for (int i = 0; i < lines; ++i) {
    text += pieces[pick(rng)];
    // Lines are separated by a line feed, but the last one gets its own only half the time, so
    // texts with and without a final line feed both occur.
    if (i + 1 < lines || rng() % 2 == 0) text += "\n";
  }
  return text;
}

TEST(ShowDiff, MatchesThePlainSearchOnRandomTexts) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    const std::string oldText = randomText(rng);
    const std::string newText = rng() % 8 == 0 ? oldText : randomText(rng);
    const auto diff = showDiff(oldText, newText, 5);
    ASSERT_EQ(diff.text, referenceRender(oldText, newText, 5)) << "old:\n" << oldText << "\nnew:\n" << newText;
    ASSERT_EQ(diff.changed, oldText != newText);
    ASSERT_EQ(diff.method, ScriptMethod::Shortest);
  }
}

// The search keeps only part of its trace when it is short of memory and
// recomputes the rest; the script must not change by a single step.
TEST(EditScript, IsTheSameWhateverTheTraceBudget) {
  std::mt19937 rng(7);
  const std::vector<size_t> budgets = {0, 1, 5, 40, 300, tesselctl::commands::kDefaultTraceBudget};
  for (int round = 0; round < 1500; ++round) {
    std::uniform_int_distribution<size_t> length(0, round < 1000 ? 40 : 200);
    const std::uint32_t alphabet = 1 + rng() % (round % 3 == 0 ? 2 : 8);
    std::vector<std::uint32_t> a(length(rng));
    std::vector<std::uint32_t> b(length(rng));
    for (auto& v : a) v = rng() % alphabet;
    for (auto& v : b) v = rng() % alphabet;
    if (round % 5 == 0 && !a.empty()) {  // mostly equal, a few edits
      b = a;
      for (int e = 0; e < 3 && !b.empty(); ++e) b[rng() % b.size()] = alphabet;
    }
    const auto expected = referenceScript(a, b);
    for (size_t budget : budgets) {
      ASSERT_EQ(editScript(a, b, budget), expected) << "round " << round << " budget " << budget;
    }
    const auto review = reviewScript(a, b, reviewSearchCost(a.size(), b.size()));
    ASSERT_EQ(review.method, ScriptMethod::Shortest) << "round " << round;
    ASSERT_EQ(review.edits, expected) << "round " << round;
  }
}

TEST(EditScript, TextsWithNothingInCommonButTheirTailGiveTheSearchsAnswer) {
  // The rest of a, the rest of b and the common tail draw on separate lines;
  // the tail may repeat its own lines. The last rows let a line of the tail
  // turn up in a's rest, which the search has to settle the long way.
  for (std::uint32_t n = 0; n <= 6; ++n) {
    for (std::uint32_t m = 0; m <= 6; ++m) {
      for (std::uint32_t t = 0; t <= 3; ++t) {
        for (const bool tailInA : {false, true}) {
          std::vector<std::uint32_t> a, b;
          // The three groups use separate ranges: 0 to 2, 100 to 101 and 200 to 201. With tailInA
          // and n = 5, a's rest is 0, 1, 200, 0, 1, so its middle line can match the first line of
          // the tail.
          for (std::uint32_t i = 0; i < n; ++i) a.push_back(tailInA && i == n / 2 ? 200 : i % 3);
          for (std::uint32_t i = 0; i < m; ++i) b.push_back(100 + i % 2);
          for (std::uint32_t i = 0; i < t; ++i) {
            a.push_back(200 + i % 2);
            b.push_back(200 + i % 2);
          }
          EXPECT_EQ(editScript(a, b, 1 << 20), referenceScript(a, b))
              << n << " against " << m << " with a tail of " << t << (tailInA ? ", tail line in a" : "");
        }
      }
    }
  }
}

TEST(EditScript, CopesWithEmptySides) {
  const std::vector<std::uint32_t> none;
  const std::vector<std::uint32_t> two = {1, 2};
  EXPECT_TRUE(editScript(none, none).empty());
  EXPECT_EQ(editScript(two, none), (std::vector<Edit>{Edit::Delete, Edit::Delete}));
  EXPECT_EQ(editScript(none, two), (std::vector<Edit>{Edit::Insert, Edit::Insert}));
}

// What the fast method promises for any texts: a valid script that keeps the
// common first and last lines, with the deletions of each changed block
// before its insertions.
void expectFastScriptShape(const std::vector<Edit>& edits, const std::vector<std::uint32_t>& a,
                           const std::vector<std::uint32_t>& b) {
  ASSERT_TRUE(turnsInto(edits, a, b));
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  EXPECT_TRUE(
      std::all_of(edits.begin(), edits.begin() + static_cast<long>(head), [](Edit e) { return e == Edit::Equal; }));
  EXPECT_TRUE(std::all_of(edits.end() - static_cast<long>(tail), edits.end(), [](Edit e) { return e == Edit::Equal; }));
  EXPECT_EQ(std::adjacent_find(edits.begin(), edits.end(),
                               [](Edit x, Edit y) { return x == Edit::Insert && y == Edit::Delete; }),
            edits.end());
}

TEST(ReviewScript, TheFastMethodGivesAValidScriptForAnyTexts) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::uniform_int_distribution<size_t> length(0, round < 2000 ? 40 : 300);
    const std::uint32_t alphabet = 1 + rng() % (round % 3 == 0 ? 3 : round % 3 == 1 ? 12 : 400);
    std::vector<std::uint32_t> a(length(rng));
    std::vector<std::uint32_t> b(length(rng));
    for (auto& v : a) v = rng() % alphabet;
    for (auto& v : b) v = rng() % alphabet;
    if (round % 4 == 0 && !a.empty()) {  // mostly equal: a few lines changed, a block moved
      b = a;
      for (int e = 0; e < 3; ++e) b[rng() % b.size()] = alphabet + static_cast<std::uint32_t>(e);
      const size_t from = rng() % b.size();
      std::rotate(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + (b.size() - from) / 2),
                  b.end());
    }
    if (round % 7 == 0) {  // numbers far apart, as callers other than the review may give them
      for (auto& v : a) v = v * 0x9e3779b1u % 0xfffffff0u;
      for (auto& v : b) v = v * 0x9e3779b1u % 0xfffffff0u;
    }
    SCOPED_TRACE(round);
    const auto review = reviewScript(a, b, 0);
    if (review.method == ScriptMethod::Shortest) {
      // Only texts with nothing in common but a tail have their answer without a search.
      ASSERT_EQ(review.edits, referenceScript(a, b));
    } else {
      expectFastScriptShape(review.edits, a, b);
    }
  }
}

std::vector<std::uint32_t> iota(std::uint32_t count, std::uint32_t first = 0) {
  std::vector<std::uint32_t> out(count);
  std::iota(out.begin(), out.end(), first);
  return out;
}

// Files of the sizes the registry serves, edited as people edit them, keep
// the shortest script under the review's cost.
TEST(ReviewScript, KeepsTheShortestScriptForEditsOfLongFiles) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> a, b;
  };
  std::vector<Case> cases;
  {
    Case c{"100,000 lines, 1% changed", iota(100000), {}};
    c.b = c.a;
    for (size_t i = 50; i < c.b.size(); i += 100) c.b[i] += 1000000;
    cases.push_back(std::move(c));
  }
  {
    // A block of 400 lines rewritten, 200 lines changed here and there, 100
    // lines moved; every fifth line a closing brace.
    Case c{"20,000 lines, a block rewritten, lines changed and moved", iota(20000), {}};
    for (size_t i = 0; i < c.a.size(); i += 5) c.a[i] = 7;
    c.b = c.a;
    for (size_t i = 5000; i < 5400; ++i) c.b[i] += 1000000;
    for (size_t i = 33; i < c.b.size(); i += 100) c.b[i] += 2000000;
    std::rotate(c.b.begin() + 12000, c.b.begin() + 12100, c.b.begin() + 15000);
    cases.push_back(std::move(c));
  }
  {
    Case c{"700 lines against 700 others but for their braces", iota(700), iota(700, 10000)};
    for (size_t i = 0; i < 700; i += 6) c.a[i] = c.b[i] = 7;
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto review = reviewScript(c.a, c.b, reviewSearchCost(c.a.size(), c.b.size()));
    EXPECT_EQ(review.method, ScriptMethod::Shortest);
    EXPECT_EQ(review.edits, editScript(c.a, c.b));
  }
}

// Thorough changes of long files switch to the fast method, which still
// finds what a reader would look for there.
TEST(ReviewScript, SwitchesToTheFastMethodOnThoroughChanges) {
  std::mt19937 rng(5);
  {
    // Every other line changed: the changed lines have no equal anywhere, so
    // the fast method finds the shortest script, step for step.
    auto a = iota(10000);
    auto b = a;
    for (size_t i = 1; i < b.size(); i += 2) b[i] += 100000;
    const auto review = reviewScript(a, b, reviewSearchCost(a.size(), b.size()));
    EXPECT_EQ(review.method, ScriptMethod::Fast);
    EXPECT_EQ(review.edits, editScript(a, b));
  }
  {
    // Two halves swapped: one half stays equal.
    const auto a = iota(6000);
    auto b = a;
    std::rotate(b.begin(), b.begin() + 3000, b.end());
    const auto review = reviewScript(a, b, reviewSearchCost(a.size(), b.size()));
    EXPECT_EQ(review.method, ScriptMethod::Fast);
    expectFastScriptShape(review.edits, a, b);
    EXPECT_EQ(std::count(review.edits.begin(), review.edits.end(), Edit::Equal), 3000);
  }
  {
    // A shuffled copy, and lines drawn from a handful of values.
    const auto a = iota(6000);
    auto b = a;
    std::shuffle(b.begin(), b.end(), rng);
    std::vector<std::uint32_t> c(12000);
    std::vector<std::uint32_t> d(10000);
    for (auto& v : c) v = rng() % 4;
    for (auto& v : d) v = rng() % 4;
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{c, d}}) {
      const auto review = reviewScript(x, y, reviewSearchCost(x.size(), y.size()));
      EXPECT_EQ(review.method, ScriptMethod::Fast);
      expectFastScriptShape(review.edits, x, y);
    }
  }
}

// The review tells which method drew it; the lines are those of the script.
TEST(ShowDiff, RendersTheFastMethodsScript) {
  std::string oldText;
  std::string newText;
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; ++i) {
    const std::string line = "l" + std::to_string(i);
    oldText += line + "\n";
    newText += (i % 2 == 1 ? line + "'" : line) + "\n";
    lines.push_back(i % 2 == 1 ? red(line) + "\n" + green(line + "'") : same(line));
  }
  lines.push_back(same(""));
  const auto diff = showDiff(oldText, newText, 5);
  EXPECT_EQ(diff.method, ScriptMethod::Fast);
  EXPECT_TRUE(diff.changed);
  EXPECT_EQ(diff.text, joined(lines));
}

// A console that cannot show colours gets the review without its escape
// sequences, whichever way the text was cut into pieces.
TEST(EscapeSequenceFilter, LeavesTheTextOfTheReviewAlone) {
  const std::string review = " keep\n" + red("gone") + "\n" + green("new \xc3\xa9") + "\n";
  const std::string plain = " keep\n-gone\n+new \xc3\xa9\n";
  for (size_t cut = 0; cut <= review.size(); ++cut) {
    tesselctl::commands::EscapeSequenceFilter filter;
    std::string kept = filter(review.substr(0, cut));
    kept += filter(review.substr(cut));
    EXPECT_EQ(kept, plain) << "cut at " << cut;
  }
  struct Case {
    const char* text;
    const char* kept;
  };
  const Case cases[] = {
      {"\x1b[1;31;40mx", "x"},
      {"a\x1b"
       "cb",
       "ab"},                   // ESC and one byte
      {"a\x1b[31\nb", "a\nb"},  // cut short by a line feed, which stays
      {"a\x1b\x1b[0mb", "ab"},
      {"tab\tand\r\n", "tab\tand\r\n"},
  };
  for (const auto& c : cases) {
    tesselctl::commands::EscapeSequenceFilter filter;
    EXPECT_EQ(filter(c.text), c.kept) << c.text;
  }
}

}  // namespace
