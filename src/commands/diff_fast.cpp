#include "diff_fast.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "diff_diagonals.hpp"

namespace tesselctl::commands::fast {
namespace {

using Id = std::uint32_t;

// A pair of equal lines kept by the script: positions in `a` and in `b`.
struct Match {
  std::uint32_t x, y;
};

// Edits one greedy search may spend before it settles for the furthest point
// it reached. Each round costs about kDepth² / 2 points and moves at least
// kDepth lines on, so the whole costs about kDepth / 2 points a line.
constexpr int kDepth = 128;

// Myers' greedy search on `a` against `b`, at most kDepth edits deep at a
// time, every point kept inside the grid. When the end is out of reach, it
// keeps the path to the point furthest along (the nearest to the end's
// diagonal among equals) and starts again from there. Appends the equal
// pairs of the path, as positions `posA[x]`, `posB[y]`.
//
// Texts that repeat a few lines over and over can make many diagonals follow
// long runs of equal lines in every round. So the search keeps count of the
// points and equal lines it went through, over all its runs, and once that
// passes `work` it matches nothing more: the rest are edits.
class BoundedSearch {
 public:
  explicit BoundedSearch(std::size_t work) : rows_(static_cast<std::size_t>((kDepth + 1) * kStride)), work_(work) {}

  void run(std::span<const Id> a, std::span<const Id> b, std::span<const std::uint32_t> posA,
           std::span<const std::uint32_t> posB, std::vector<Match>& out) {
    std::size_t x0 = 0;
    std::size_t y0 = 0;
    for (;;) {
      while (x0 < a.size() && y0 < b.size() && a[x0] == b[y0]) {
        out.push_back({posA[x0++], posB[y0++]});
      }
      if (x0 == a.size() || y0 == b.size() || spent_ > work_) {
        return;
      }
      const auto [d, k, x] = search(a.subspan(x0), b.subspan(y0));
      path_.clear();
      walkBack(d, k, x);
      for (auto at = path_.rbegin(); at != path_.rend(); ++at) {
        out.push_back({posA[x0 + at->x], posB[y0 + at->y]});
      }
      x0 += static_cast<std::size_t>(x);
      y0 += static_cast<std::size_t>(x - k);
    }
  }

 private:
  static constexpr int kStride = 2 * kDepth + 1;

  struct Point {
    int d, k, x;
  };

  std::int32_t* row(int d) { return rows_.data() + static_cast<std::ptrdiff_t>(d) * kStride + kDepth; }

  // Where diagonal k of row d comes from: by an insertion from k + 1 only
  // when that lies strictly further, as in the shortest search; a step that
  // would leave the grid is no step.
  struct Choice {
    bool insertion;
    std::int32_t from;  // x on the diagonal it comes from; kAbsent for none
  };
  Choice choose(int d, int k) {
    const int plo = lo(d - 1);
    const int phi = hi(d - 1);
    const std::int32_t* prev = row(d - 1);
    const std::int32_t left = k - 1 >= plo && k - 1 <= phi ? prev[k - 1] : kAbsent;
    const std::int32_t right = k + 1 >= plo && k + 1 <= phi ? prev[k + 1] : kAbsent;
    const bool canDelete = left != kAbsent && left < n_;
    const bool canInsert = right != kAbsent && right - k <= m_;
    if (canDelete && (!canInsert || left >= right)) {
      return {false, left};
    }
    return {true, canInsert ? right : kAbsent};
  }

  int lo(int d) const { return lowestDiagonal(d, m_); }
  int hi(int d) const { return highestDiagonal(d, n_); }

  Point search(std::span<const Id> a, std::span<const Id> b) {
    n_ = static_cast<int>(a.size());
    m_ = static_cast<int>(b.size());
    row(0)[0] = 0;  // the caller has followed the first diagonal
    for (int d = 1; d <= kDepth; ++d) {
      std::int32_t* cur = row(d);
      for (int k = lo(d); k <= hi(d); k += 2) {
        const Choice c = choose(d, k);
        if (c.from == kAbsent) {
          cur[k] = kAbsent;
          continue;
        }
        int x = c.insertion ? c.from : c.from + 1;
        int y = x - k;
        const int start = x;
        while (x < n_ && y < m_ && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
          ++x;
          ++y;
        }
        spent_ += static_cast<std::size_t>(x - start) + 1;
        cur[k] = x;
        if (x == n_ && y == m_) {
          return {d, k, x};
        }
      }
    }
    Point best{kDepth, 0, kAbsent};
    long bestReach = -1;
    const std::int32_t* last = row(kDepth);
    for (int k = lo(kDepth); k <= hi(kDepth); k += 2) {
      if (last[k] == kAbsent) {
        continue;
      }
      const long reach = 2L * last[k] - k;
      if (reach > bestReach || (reach == bestReach && std::abs(k - (n_ - m_)) < std::abs(best.k - (n_ - m_)))) {
        bestReach = reach;
        best = {kDepth, k, last[k]};
      }
    }
    return best;
  }

  // The equal pairs on the path to (x, x - k) of row d, last first.
  void walkBack(int d, int k, int x) {
    for (; d > 0; --d) {
      const Choice c = choose(d, k);
      const int start = c.insertion ? c.from : c.from + 1;
      for (int s = x - 1; s >= start; --s) {
        path_.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s - k)});
      }
      x = c.from;
      k = c.insertion ? k + 1 : k - 1;
    }
  }

  std::vector<std::int32_t> rows_;  // row d, diagonal k at d * kStride + kDepth + k
  std::vector<Match> path_;
  std::size_t work_;
  std::size_t spent_ = 0;
  int n_ = 0;
  int m_ = 0;
};

// The longest chain of `pairs` (in order of x) whose y grow too.
std::vector<Match> longestIncreasing(const std::vector<Match>& pairs) {
  std::vector<std::size_t> tails;  // tails[l]: the pair ending the best chain of length l + 1 so far
  std::vector<std::size_t> before(pairs.size());
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[p].y,
                                     [&pairs](std::size_t t, std::uint32_t y) { return pairs[t].y < y; });
    before[p] = at == tails.begin() ? kNone : *(at - 1);
    if (at == tails.end()) {
      tails.push_back(p);
    } else {
      *at = p;
    }
  }
  std::vector<Match> chain;
  for (std::size_t p = tails.empty() ? kNone : tails.back(); p != kNone; p = before[p]) {
    chain.push_back(pairs[p]);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// The lines of a[from, to) whose number `present` marks with `stamp`: their
// numbers and their positions.
void keepMarked(std::span<const Id> lines, std::span<const std::uint32_t> pos, std::size_t from, std::size_t to,
                const std::vector<std::uint32_t>& present, std::uint32_t stamp, std::vector<Id>& keptLines,
                std::vector<std::uint32_t>& keptPos) {
  keptLines.clear();
  keptPos.clear();
  for (std::size_t i = from; i < to; ++i) {
    if (present[lines[i]] == stamp) {
      keptLines.push_back(lines[i]);
      keptPos.push_back(pos[i]);
    }
  }
}

}  // namespace

LineTable LineTable::of(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  LineTable t;
  t.a.reserve(a.size());
  t.b.reserve(b.size());
  std::uint32_t distinct = 0;
  std::uint32_t largest = 0;
  for (const auto id : a) largest = std::max(largest, id);
  for (const auto id : b) largest = std::max(largest, id);
  const std::size_t total = a.size() + b.size();
  if (largest < 4 * total + 1024) {
    // The review numbers a line by its first position: a table indexed by
    // number is smaller than a hash map.
    std::vector<std::uint32_t> renumbered(std::size_t{largest} + 1, std::numeric_limits<std::uint32_t>::max());
    auto number = [&](std::uint32_t id) {
      std::uint32_t& n = renumbered[id];
      if (n == std::numeric_limits<std::uint32_t>::max()) n = distinct++;
      return n;
    };
    for (const auto id : a) t.a.push_back(number(id));
    for (const auto id : b) t.b.push_back(number(id));
  } else {
    std::unordered_map<std::uint32_t, std::uint32_t> renumbered;
    renumbered.reserve(total);
    auto number = [&](std::uint32_t id) {
      const auto [at, added] = renumbered.try_emplace(id, distinct);
      if (added) ++distinct;
      return at->second;
    };
    for (const auto id : a) t.a.push_back(number(id));
    for (const auto id : b) t.b.push_back(number(id));
  }
  t.inA.assign(distinct, 0);
  t.inB.assign(distinct, 0);
  for (const auto id : t.a) ++t.inA[id];
  for (const auto id : t.b) ++t.inB[id];
  return t;
}

std::size_t LineTable::mostEqualLines() const {
  std::size_t equal = 0;
  for (std::size_t id = 0; id < inA.size(); ++id) {
    equal += std::min(inA[id], inB[id]);
  }
  return equal;
}

std::vector<Edit> script(const LineTable& lines) {
  const std::span<const Id> a = lines.a;
  const std::span<const Id> b = lines.b;
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;

  std::vector<Match> matches;
  for (std::uint32_t i = 0; i < head; ++i) matches.push_back({i, i});

  // The middle: only lines that also occur in the other side's middle can
  // stay equal.
  const std::size_t distinct = lines.inA.size();
  std::vector<std::uint32_t> inA(distinct, 0);
  std::vector<std::uint32_t> inB(distinct, 0);
  for (std::size_t i = head; i < a.size() - tail; ++i) ++inA[a[i]];
  for (std::size_t i = head; i < b.size() - tail; ++i) ++inB[b[i]];
  std::vector<Id> sa, sb;
  std::vector<std::uint32_t> pa, pb;
  for (std::size_t i = head; i < a.size() - tail; ++i) {
    if (inB[a[i]] != 0) {
      sa.push_back(a[i]);
      pa.push_back(static_cast<std::uint32_t>(i));
    }
  }
  for (std::size_t i = head; i < b.size() - tail; ++i) {
    if (inA[b[i]] != 0) {
      sb.push_back(b[i]);
      pb.push_back(static_cast<std::uint32_t>(i));
    }
  }

  // Anchors: lines once on each side, in positions of sa and sb.
  std::vector<std::uint32_t> onlyAt(distinct, 0);
  for (std::uint32_t j = 0; j < sb.size(); ++j) {
    if (inA[sb[j]] == 1 && inB[sb[j]] == 1) onlyAt[sb[j]] = j;
  }
  std::vector<Match> pairs;
  for (std::uint32_t i = 0; i < sa.size(); ++i) {
    if (inA[sa[i]] == 1 && inB[sa[i]] == 1) pairs.push_back({i, onlyAt[sa[i]]});
  }
  std::vector<Match> anchors = longestIncreasing(pairs);
  anchors.push_back({static_cast<std::uint32_t>(sa.size()), static_cast<std::uint32_t>(sb.size())});

  // Between two anchors, the lines that occur on both sides of that gap.
  std::vector<std::uint32_t> seenInA(distinct, 0);
  std::vector<std::uint32_t> seenInB(distinct, 0);
  std::vector<Id> ga, gb;
  std::vector<std::uint32_t> gpa, gpb;
  // Each round costs about kDepth / 2 points a line it moves on; four times
  // that leaves room for the equal lines followed.
  BoundedSearch search((std::size_t{1} << 20) + std::size_t{2 * kDepth} * (a.size() + b.size()));
  std::size_t x = 0;
  std::size_t y = 0;
  std::uint32_t gap = 0;
  for (const Match& anchor : anchors) {
    ++gap;
    if (x < anchor.x && y < anchor.y) {
      for (std::size_t i = x; i < anchor.x; ++i) seenInA[sa[i]] = gap;
      for (std::size_t j = y; j < anchor.y; ++j) seenInB[sb[j]] = gap;
      keepMarked(sa, pa, x, anchor.x, seenInB, gap, ga, gpa);
      keepMarked(sb, pb, y, anchor.y, seenInA, gap, gb, gpb);
      search.run(ga, gb, gpa, gpb, matches);
    }
    if (anchor.x < sa.size()) {
      matches.push_back({pa[anchor.x], pb[anchor.y]});
    }
    x = anchor.x + std::size_t{1};
    y = anchor.y + std::size_t{1};
  }

  for (std::size_t i = 0; i < tail; ++i) {
    matches.push_back(
        {static_cast<std::uint32_t>(a.size() - tail + i), static_cast<std::uint32_t>(b.size() - tail + i)});
  }

  std::vector<Edit> edits;
  edits.reserve(a.size() + b.size());
  std::size_t ax = 0;
  std::size_t by = 0;
  for (const Match& m : matches) {
    edits.insert(edits.end(), m.x - ax, Edit::Delete);
    edits.insert(edits.end(), m.y - by, Edit::Insert);
    edits.push_back(Edit::Equal);
    ax = m.x + std::size_t{1};
    by = m.y + std::size_t{1};
  }
  edits.insert(edits.end(), a.size() - ax, Edit::Delete);
  edits.insert(edits.end(), b.size() - by, Edit::Insert);
  return edits;
}

}  // namespace tesselctl::commands::fast
