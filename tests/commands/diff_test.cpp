#include "commands/diff.hpp"

#include "commands/escape_filter.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tesselctl::commands::Edit;
using tesselctl::commands::editScript;
using tesselctl::commands::showDiff;

std::string red(const std::string& line) { return "\x1b[31m-" + line + "\x1b[0m"; }
std::string green(const std::string& line) { return "\x1b[32m+" + line + "\x1b[0m"; }
std::string same(const std::string& line) { return " " + line; }

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += (i == 0 ? "" : "\n") + lines[i];
  }
  return out;
}

// "l0\nl1\n...": `count` numbered lines, each followed by a line feed.
std::string numbered(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "l" + std::to_string(i) + "\n";
  return out;
}

std::vector<std::string> sameLines(std::initializer_list<int> indexes) {
  std::vector<std::string> out;
  for (int i : indexes) out.push_back(same("l" + std::to_string(i)));
  return out;
}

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
      {"replaced block: deletions first", "p\na\nb\nq", "p\nc\nd\nq",
       {same("p"), red("a"), red("b"), green("c"), green("d"), same("q")}, true},
      {"carriage returns are part of the line", "a\r\nb\r\n", "a\nb\n",
       {red("a\r"), red("b\r"), green("a"), green("b"), same("")}, true},
      {"both empty", "", "", {same("")}, false},
      // What the registry sends reaches the terminal as text: a title, a
      // cleared screen, a carriage return inside a line, an override and a
      // one-character CSI can neither act nor hide a line.
      {"control characters show as escapes", "k\n\x1b]0;t\x07\x1b[2J\x1b[H\nkeep\rover\n",
       "k\n\xe2\x80\xae" "evil\xc2\x9b" "2J\t\r\n",
       {same("k"), red("\\x1b]0;t\\x07\\x1b[2J\\x1b[H"), red("keep\\x0dover"),
        green("\\u202eevil\\u009b2J\t\r"), same("")},
       true},
      // Lines are compared as sent: an escape sequence and its escaped form
      // look alike, but the change is shown.
      {"an escape against its escaped form", "\x1b[8m\n", "\\x1b[8m\n",
       {red("\\x1b[8m"), green("\\x1b[8m"), same("")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto diff = showDiff(c.oldText, c.newText, 5);
    EXPECT_EQ(diff.text, joined(c.lines));
    EXPECT_EQ(diff.changed, c.changed);
  }
}

// The textbook search, kept deliberately plain: every row of furthest points
// is copied into the trace, and the path is walked back from the end.
std::vector<Edit> referenceScript(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  const int max = n + m;
  const int off = max + 1;
  std::vector<int> v(static_cast<size_t>(2 * max + 3), 0);
  std::vector<std::vector<int>> trace;
  for (int d = 0; d <= max; ++d) {
    trace.push_back(v);
    for (int k = -d; k <= d; k += 2) {
      int x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) {
        ++x;
        ++y;
      }
      v[off + k] = x;
      if (x >= n && y >= m) {
        std::vector<Edit> reversed;
        int px = n;
        int py = m;
        for (int e = d; e >= 0; --e) {
          const auto& w = trace[static_cast<size_t>(e)];
          const int pk = px - py;
          const int prevK = (pk == -e || (pk != e && w[off + pk - 1] < w[off + pk + 1])) ? pk + 1 : pk - 1;
          const int prevX = w[off + prevK];
          const int prevY = prevX - prevK;
          while (px > prevX && py > prevY) {
            reversed.push_back(Edit::Equal);
            --px;
            --py;
          }
          if (e > 0) {
            reversed.push_back(px == prevX ? Edit::Insert : Edit::Delete);
            px = prevX;
            py = prevY;
          }
        }
        return {reversed.rbegin(), reversed.rend()};
      }
    }
  }
  return {};
}

std::vector<std::string> splitAtLineFeeds(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// Renders a script the way the review describes it, run by run.
std::string referenceRender(const std::string& oldText, const std::string& newText, size_t padding) {
  const auto a = splitAtLineFeeds(oldText);
  const auto b = splitAtLineFeeds(newText);
  std::vector<std::uint32_t> ia;
  std::vector<std::uint32_t> ib;
  std::vector<std::string> seen;
  auto number = [&](const std::string& line) {
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] == line) return static_cast<std::uint32_t>(i);
    }
    seen.push_back(line);
    return static_cast<std::uint32_t>(seen.size() - 1);
  };
  for (const auto& l : a) ia.push_back(number(l));
  for (const auto& l : b) ib.push_back(number(l));

  std::vector<std::string> out;
  std::vector<std::string> run;
  auto flush = [&] {
    for (size_t i = 0; i < run.size(); ++i) {
      if (i < padding || static_cast<long>(i) > static_cast<long>(run.size()) - static_cast<long>(padding) - 1) {
        out.push_back(" " + run[i]);
      } else if (i == padding) {
        out.push_back(" ...");
      }
    }
    run.clear();
  };
  size_t x = 0;
  size_t y = 0;
  for (Edit e : referenceScript(ia, ib)) {
    if (e == Edit::Equal) {
      run.push_back(a[x++]);
      ++y;
    } else if (e == Edit::Delete) {
      flush();
      out.push_back(red(a[x++]));
    } else {
      flush();
      out.push_back(green(b[y++]));
    }
  }
  flush();
  return joined(out);
}

// Random texts over a few lines, so that equal lines, repeated lines, long
// equal runs and empty texts all turn up.
std::string randomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"a", "b", "c", "", "a\r", "syntax = \"proto3\";"};
  std::uniform_int_distribution<int> count(0, 30);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::string text;
  const int lines = count(rng);
  for (int i = 0; i < lines; ++i) {
    text += pieces[pick(rng)];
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
      {"a\x1b" "cb", "ab"},                // ESC and one byte
      {"a\x1b[31\nb", "a\nb"},             // cut short by a line feed, which stays
      {"a\x1b\x1b[0mb", "ab"},
      {"tab\tand\r\n", "tab\tand\r\n"},
  };
  for (const auto& c : cases) {
    tesselctl::commands::EscapeSequenceFilter filter;
    EXPECT_EQ(filter(c.text), c.kept) << c.text;
  }
}

}  // namespace
