#include "diff.hpp"

#include "diff_fast.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "diff_diagonals.hpp"
#include "util/terminal_text.hpp"

namespace tesselctl::commands {
namespace {

using Id = std::uint32_t;
using Row = std::vector<std::int32_t>;

// Myers' greedy search over the edit graph of `a` (x, along) and `b` (y,
// down). Row d holds, for each diagonal k = x - y of d's parity, the furthest
// x that d edits reach on it. Diagonals outside [-M, N] only ever hold points
// past the end of one of the texts, and the search never takes such a point
// over one inside, so the rows leave them out: that halves their width
// without changing a single step.
class Search {
 public:
  // Each side gets a sentinel after its last line that equals nothing on the
  // other side, so that following a diagonal needs no bounds checks.
  Search(std::span<const Id> a, std::span<const Id> b)
      : a_(a.begin(), a.end()), b_(b.begin(), b.end()), n_(static_cast<int>(a.size())), m_(static_cast<int>(b.size())) {
    a_.push_back(kEndOfA);
    b_.push_back(kEndOfB);
  }

  int n() const { return n_; }
  int m() const { return m_; }

  int lo(int d) const { return lowestDiagonal(d, m_); }
  int hi(int d) const { return highestDiagonal(d, n_); }
  std::size_t width(int d) const { return static_cast<std::size_t>((hi(d) - lo(d)) / 2 + 1); }

  // Follows diagonal k from x while the lines are equal; gives the x where
  // that stops.
  int slide(int x, int k) const {
    int y = x - k;
    if (x < n_ && y < m_) {
      while (a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
    }
    return x;
  }

  // Fills `cur` (row d) from `prev` (row d - 1). Gives true, with the diagonal
  // in `endK`, when one of its points reaches the end of both texts. Adds to
  // `work` the points it settled and the equal lines it followed.
  bool step(const std::int32_t* prev, std::int32_t* cur, int d, int& endK, std::size_t& work) const {
    const int clo = lo(d);
    const int w = static_cast<int>(width(d));
    const int pw = static_cast<int>(width(d - 1));
    // prev[j + o] is diagonal k - 1 and prev[j + o + 1] diagonal k + 1 of
    // cur[j]; only the first and the last j can miss one of them.
    const int o = (clo - 1 - lo(d - 1)) / 2;
    // Locals, so that the stores into `cur` cannot make the compiler reload them.
    const int n = n_;
    const int m = m_;
    const Id* a = a_.data();
    const Id* b = b_.data();
    std::size_t followed = 0;
    auto advance = [&](int j, std::int32_t left, std::int32_t right) {
      const int k = clo + 2 * j;
      // From k + 1 by an insertion only when that reaches strictly further;
      // equally far goes to the deletion from k - 1.
      int x = left < right ? right : left + 1;
      int y = x - k;
      if (x < n && y < m) {
        const int start = x;
        while (a[x] == b[y]) {
          ++x;
          ++y;
        }
        followed += static_cast<std::size_t>(x - start);
      }
      cur[j] = x;
      if (x >= n && y >= m) {
        endK = k;
        return true;
      }
      return false;
    };
    auto edge = [&](int j) {
      return advance(j, j + o >= 0 ? prev[j + o] : kAbsent, j + o + 1 < pw ? prev[j + o + 1] : kAbsent);
    };
    const int inStart = o < 0 ? 1 : 0;
    const int inEnd = std::max(inStart, std::min(w, pw - 1 - o));
    auto cells = [&] {
      int j = 0;
      for (; j < inStart && j < w; ++j) {
        if (edge(j)) return j + 1;
      }
      for (; j < inEnd; ++j) {
        if (advance(j, prev[j + o], prev[j + o + 1])) return j + 1;
      }
      for (; j < w; ++j) {
        if (edge(j)) return j + 1;
      }
      return 0;
    };
    const int reachedEndAfter = cells();
    work += static_cast<std::size_t>(reachedEndAfter != 0 ? reachedEndAfter : w) + followed;
    return reachedEndAfter != 0;
  }

  // Steps back from the point `x` on diagonal `k` of row d to where row d - 1
  // (`prev`) left that path, appending the equal lines and the edit in
  // reverse order.
  void stepBack(const std::int32_t* prev, int d, int& k, int& x, std::vector<Edit>& reversed) const {
    const int plo = lo(d - 1);
    const int phi = hi(d - 1);
    const std::int32_t left = k - 1 >= plo ? prev[(k - 1 - plo) / 2] : kAbsent;
    const std::int32_t right = k + 1 <= phi ? prev[(k + 1 - plo) / 2] : kAbsent;
    const bool insertion = left < right;
    const int start = insertion ? right : left + 1;
    reversed.insert(reversed.end(), static_cast<std::size_t>(x - start), Edit::Equal);
    reversed.push_back(insertion ? Edit::Insert : Edit::Delete);
    k = insertion ? k + 1 : k - 1;
    x = insertion ? right : left;
  }

 private:
  static constexpr Id kEndOfA = std::numeric_limits<Id>::max() - 1;
  static constexpr Id kEndOfB = std::numeric_limits<Id>::max();
  std::vector<Id> a_, b_;
  int n_, m_;
};

constexpr std::size_t kShareLines = std::numeric_limits<std::size_t>::max();

// The length of the common tail of `a` and `b` when the rest of `a`, the rest
// of `b` and the tail have no line in common with each other; kShareLines
// otherwise.
std::size_t disjointButForTail(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::size_t tail = 0;
  while (tail < a.size() && tail < b.size() && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  const auto aRest = a.first(a.size() - tail);
  const auto bRest = b.first(b.size() - tail);
  // The usual edit shares most lines: a few plain scans settle it without
  // building a table.
  if (!aRest.empty()) {
    for (const std::size_t probe : {std::size_t{0}, aRest.size() / 2, aRest.size() - 1}) {
      if (std::find(bRest.begin(), bRest.end(), aRest[probe]) != bRest.end()) {
        return kShareLines;
      }
    }
  }
  // Which of the three parts a line was seen in: bit 0 a's rest, 1 b's rest, 2 the tail.
  std::unordered_map<std::uint32_t, std::uint8_t> seenIn;
  seenIn.reserve(a.size() + b.size() - tail);
  auto mark = [&seenIn](std::span<const std::uint32_t> part, std::uint8_t bit) {
    for (const std::uint32_t id : part) {
      std::uint8_t& bits = seenIn[id];
      bits |= bit;
      if (bits != bit) {
        return false;
      }
    }
    return true;
  };
  if (mark(aRest, 1) && mark(bRest, 2) && mark(a.last(tail), 4)) {
    return tail;
  }
  return kShareLines;
}

struct Checkpoint {
  int d;
  Row row;
};

// Walks the path back from the point `x` on diagonal `k` of row `hi` to row
// `lo`, whose values are `rowLo`, keeping at most about `budget` entries of
// rows. Rows that do not fit are recomputed from checkpoints, recursively.
void walkBack(const Search& s, const Row& rowLo, int lo, int hi, int& k, int& x, std::vector<Edit>& reversed,
              std::size_t budget) {
  if (hi - lo == 1) {
    s.stepBack(rowLo.data(), hi, k, x, reversed);
    return;
  }
  int unused = 0;
  std::size_t work = 0;
  std::size_t need = 0;
  for (int d = lo + 1; d < hi; ++d) {
    need += s.width(d);
  }
  if (need <= budget) {
    Row flat(need);
    std::vector<std::size_t> offset(static_cast<std::size_t>(hi - lo), 0);
    std::size_t at = 0;
    const std::int32_t* prev = rowLo.data();
    for (int d = lo + 1; d < hi; ++d) {
      offset[static_cast<std::size_t>(d - lo)] = at;
      s.step(prev, flat.data() + at, d, unused, work);
      prev = flat.data() + at;
      at += s.width(d);
    }
    for (int d = hi; d > lo; --d) {
      const std::int32_t* row = d - 1 == lo ? rowLo.data() : flat.data() + offset[static_cast<std::size_t>(d - 1 - lo)];
      s.stepBack(row, d, k, x, reversed);
    }
    return;
  }

  const int span = hi - lo;
  const std::size_t rowsInHalf = std::max<std::size_t>(2, budget / 2 / s.width(hi - 1));
  const int spacing = static_cast<int>((static_cast<std::size_t>(span) + rowsInHalf - 1) / rowsInHalf);
  std::vector<Checkpoint> marks;
  std::size_t markEntries = 0;
  Row prev = rowLo;
  Row cur;
  for (int d = lo + 1; d < hi; ++d) {
    cur.resize(s.width(d));
    s.step(prev.data(), cur.data(), d, unused, work);
    if ((d - lo) % spacing == 0) {
      marks.push_back({d, cur});
      markEntries += cur.size();
    }
    std::swap(prev, cur);
  }
  prev = Row();
  cur = Row();
  int top = hi;
  while (!marks.empty()) {
    const std::size_t rest = budget > markEntries ? budget - markEntries : 0;
    walkBack(s, marks.back().row, marks.back().d, top, k, x, reversed, rest);
    top = marks.back().d;
    markEntries -= marks.back().row.size();
    marks.pop_back();
  }
  walkBack(s, rowLo, lo, top, k, x, reversed, budget);
}

// Texts without a single line in common (a file with CRLF line ends against
// the registry's LF version, say) make the search cover the whole grid, N
// times M steps, only to find the answer it always finds there: every line
// of `a` deleted, then every line of `b` inserted. A common tail whose lines
// occur nowhere else (such as the empty line after a final line feed) only
// adds its equal lines: the grid holds no other match that could change a
// step before the search reaches that tail. Gives that script for such
// texts, nothing for others.
std::optional<std::vector<Edit>> disjointScript(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  const std::size_t tail = disjointButForTail(a, b);
  if (tail == kShareLines) {
    return std::nullopt;
  }
  std::vector<Edit> script(a.size() - tail, Edit::Delete);
  script.insert(script.end(), b.size() - tail, Edit::Insert);
  script.insert(script.end(), tail, Edit::Equal);
  return script;
}

// The script of Myers' greedy search, or nothing once the search has cost
// more than `costBudget` (see `reviewScript`).
std::optional<std::vector<Edit>> shortestScript(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                                std::size_t traceBudget, std::size_t costBudget) {
  const Search s(a, b);
  std::vector<Edit> reversed;
  reversed.reserve(a.size() + b.size());

  // The forward search keeps every row while they fit into half the budget;
  // beyond that it keeps every second, fourth... row as checkpoints.
  const std::size_t markBudget = std::max<std::size_t>(traceBudget / 2, 1);
  std::vector<Checkpoint> marks;
  std::size_t markEntries = 1;
  int spacing = 1;
  Row prev{s.slide(0, 0)};
  marks.push_back({0, prev});
  int endK = 0;
  int endD = 0;
  int endX = prev[0];
  std::size_t spent = 1 + static_cast<std::size_t>(endX);
  if (spent > costBudget) {
    return std::nullopt;
  }
  if (!(endX >= s.n() && endX >= s.m())) {
    Row cur;
    for (int d = 1;; ++d) {
      cur.resize(s.width(d));
      const bool reachedEnd = s.step(prev.data(), cur.data(), d, endK, spent);
      if (spent > costBudget) {
        return std::nullopt;
      }
      if (reachedEnd) {
        endD = d;
        endX = cur[static_cast<std::size_t>((endK - s.lo(d)) / 2)];
        break;
      }
      if (d % spacing == 0) {
        marks.push_back({d, cur});
        markEntries += cur.size();
        while (markEntries > markBudget && marks.size() > 1) {
          spacing *= 2;
          std::erase_if(marks, [spacing](const Checkpoint& c) { return c.d % spacing != 0; });
          markEntries = 0;
          for (const auto& c : marks) {
            markEntries += c.row.size();
          }
        }
      }
      std::swap(prev, cur);
    }
  }
  prev = Row();

  int k = endK;
  int x = endX;
  int top = endD;
  while (!marks.empty() && top > 0) {
    const std::size_t rest = traceBudget > markEntries ? traceBudget - markEntries : 0;
    walkBack(s, marks.back().row, marks.back().d, top, k, x, reversed, rest);
    top = marks.back().d;
    markEntries -= marks.back().row.size();
    marks.pop_back();
  }
  reversed.insert(reversed.end(), static_cast<std::size_t>(x), Edit::Equal);
  std::reverse(reversed.begin(), reversed.end());
  return reversed;
}

// The least that the search can cost on texts of `n` and `m` lines when the
// shortest script holds `edits` edits: every point of the rows before the
// last, and one of the last. Stops counting past `enough`.
std::size_t leastSearchCost(std::size_t n, std::size_t m, std::size_t edits, std::size_t enough) {
  std::size_t cost = 1;
  for (std::size_t d = 0; d < edits && cost <= enough; ++d) {
    // The diagonals k of d's parity with -min(d, m) <= k <= min(d, n), as in Search.
    const auto dd = static_cast<long long>(d);
    long long lo = -std::min(dd, static_cast<long long>(m));
    long long hi = std::min(dd, static_cast<long long>(n));
    lo += (lo + dd) & 1;
    hi -= (hi + dd) & 1;
    if (hi >= lo) {
      cost += static_cast<std::size_t>((hi - lo) / 2 + 1);
    }
  }
  return cost;
}

}  // namespace

std::vector<Edit> editScript(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                             std::size_t traceBudget) {
  if (auto disjoint = disjointScript(a, b)) {
    return std::move(*disjoint);
  }
  return *shortestScript(a, b, traceBudget, std::numeric_limits<std::size_t>::max());
}

std::size_t reviewSearchCost(std::size_t oldLines, std::size_t newLines) {
  // A point costs a few nanoseconds. The floor, a few milliseconds, covers
  // any edit of a file of some 700 lines (about 1,400 edits) and the usual
  // edit of much longer ones; per line, about as long as reading, numbering
  // and printing the line take, which keeps the review within about twice
  // GNU diff's time.
  constexpr std::size_t kFloor = std::size_t{1} << 20;
  constexpr std::size_t kPerLine = 24;
  return kFloor + kPerLine * (oldLines + newLines);
}

ReviewScript reviewScript(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::size_t searchCost,
                          std::size_t traceBudget) {
  if (auto disjoint = disjointScript(a, b)) {
    return {std::move(*disjoint), ScriptMethod::Shortest};
  }
  const fast::LineTable lines = fast::LineTable::of(a, b);
  const std::size_t fewestEdits = a.size() + b.size() - 2 * lines.mostEqualLines();
  if (leastSearchCost(a.size(), b.size(), fewestEdits, searchCost) <= searchCost) {
    if (auto shortest = shortestScript(a, b, traceBudget, searchCost)) {
      return {std::move(*shortest), ScriptMethod::Shortest};
    }
  }
  return {fast::script(lines), ScriptMethod::Fast};
}

namespace {

// Appends the lines of `text`, split at every line feed; a text ending in a
// line feed ends with an empty line, and an empty text is one empty line.
void appendLines(std::string_view text, std::vector<std::string_view>& lines) {
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  lines.push_back(text.substr(start));
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0x7fb5d329728ea185ULL;
  h ^= h >> 27;
  return h;
}

std::uint64_t hashLine(std::string_view line) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (line.size() * 0xbf58476d1ce4e5b9ULL);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0x94d049bb133111ebULL;
    h ^= h >> 29;
    p += 8;
    left -= 8;
  }
  std::uint64_t word = 0;
  std::memcpy(&word, p, left);
  return mix((h ^ word) * 0x94d049bb133111ebULL);
}

// Numbers every line with the position of the first line equal to it, so
// that the search compares numbers. The open-addressing table holds that
// position plus one (0: empty) and the upper half of the line's hash, which
// settles most probes without touching the text.
std::vector<Id> numberLines(std::span<const std::string_view> lines) {
  struct Slot {
    Id first = 0;
    std::uint32_t tag = 0;
  };
  std::size_t capacity = 16;
  while (capacity < lines.size() + lines.size() / 2) {
    capacity *= 2;
  }
  const std::size_t mask = capacity - 1;
  std::vector<Slot> slots(capacity);
  // Long texts make a table far larger than the processor's caches, and its
  // probes land anywhere in it: hashing every line first lets each probe's
  // slot be fetched while the lines before it are settled.
  std::vector<std::uint64_t> hashes(lines.size());
  for (std::size_t at = 0; at < lines.size(); ++at) {
    hashes[at] = hashLine(lines[at]);
  }
  constexpr std::size_t kAhead = 16;
  std::vector<Id> numbers;
  numbers.reserve(lines.size());
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (at + kAhead < lines.size()) {
      __builtin_prefetch(&slots[hashes[at + kAhead] & mask]);
    }
    const std::uint64_t h = hashes[at];
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.first == 0) {
        slot = Slot{static_cast<Id>(at + 1), tag};
        numbers.push_back(static_cast<Id>(at));
        break;
      }
      if (slot.tag == tag && lines[slot.first - 1] == lines[at]) {
        numbers.push_back(slot.first - 1);
        break;
      }
    }
  }
  return numbers;
}

class Renderer {
 public:
  explicit Renderer(std::size_t padding) : padding_(padding) {}

  void line(std::string_view prefix, std::string_view text, std::string_view suffix) {
    if (!first_) {
      out_.push_back('\n');
    }
    first_ = false;
    out_.append(prefix);
    // The registry's lines go to the terminal: their control characters as escapes.
    console::appendTerminalText(out_, text, console::Lines::FileText);
    out_.append(suffix);
  }

  // A run of equal lines: the first and last `padding` stay, "..." marks the
  // lines left out.
  void run(std::span<const std::string_view> lines) {
    const std::size_t length = lines.size();
    for (std::size_t i = 0; i < length; ++i) {
      if (i < padding_ || i + padding_ + 1 > length) {
        line(" ", lines[i], "");
      } else if (i == padding_) {
        line(" ", "...", "");
      }
    }
  }

  std::string take() { return std::move(out_); }

 private:
  std::size_t padding_;
  std::string out_;
  bool first_ = true;
};

}  // namespace

Diff showDiff(std::string_view oldText, std::string_view newText, std::size_t padding) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(oldText.begin(), oldText.end(), '\n') +
                                         std::count(newText.begin(), newText.end(), '\n')) +
                2);
  appendLines(oldText, lines);
  const std::size_t oldCount = lines.size();
  appendLines(newText, lines);
  const auto oldLines = std::span<const std::string_view>(lines).first(oldCount);
  const auto newLines = std::span<const std::string_view>(lines).subspan(oldCount);
  const std::vector<Id> numbers = numberLines(lines);
  const auto oldNumbers = std::span<const Id>(numbers).first(oldCount);
  const auto newNumbers = std::span<const Id>(numbers).subspan(oldCount);
  const ReviewScript script =
      reviewScript(oldNumbers, newNumbers, reviewSearchCost(oldNumbers.size(), newNumbers.size()));

  Renderer out(padding);
  Diff diff;
  std::size_t x = 0;
  std::size_t y = 0;
  std::size_t runStart = 0;
  auto endRun = [&] { out.run(oldLines.subspan(runStart, x - runStart)); };
  for (const Edit e : script.edits) {
    switch (e) {
      case Edit::Equal:
        ++x;
        ++y;
        continue;
      case Edit::Delete:
        endRun();
        out.line("\x1b[31m-", oldLines[x], "\x1b[0m");
        ++x;
        break;
      case Edit::Insert:
        endRun();
        out.line("\x1b[32m+", newLines[y], "\x1b[0m");
        ++y;
        break;
    }
    diff.changed = true;
    runStart = x;
  }
  endRun();
  diff.text = out.take();
  diff.method = script.method;
  return diff;
}

}  // namespace tesselctl::commands
