// Myers' greedy search as the textbook gives it, kept deliberately plain for
// the review's diff to be checked against (by its tests and its fuzz
// target): every row of furthest points is copied into the trace, and the
// path is walked back from the end. When a diagonal is reached equally far
// by a deletion and by an insertion, the deletion wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands/diff.hpp"
#include "util/terminal_text.hpp"

namespace tesselctl::testing {

inline std::vector<commands::Edit> referenceScript(const std::vector<std::uint32_t>& a,
                                                   const std::vector<std::uint32_t>& b) {
  using commands::Edit;
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  const int max = n + m;
  const int off = max + 1;
  std::vector<int> v(static_cast<std::size_t>(2 * max + 3), 0);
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
          const auto& w = trace[static_cast<std::size_t>(e)];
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

// Whether `edits` turns `a` into `b`: it consumes each side whole, and every
// line it keeps equal is equal on both sides.
inline bool turnsInto(const std::vector<commands::Edit>& edits, const std::vector<std::uint32_t>& a,
                      const std::vector<std::uint32_t>& b) {
  std::size_t x = 0;
  std::size_t y = 0;
  for (const commands::Edit e : edits) {
    if (e != commands::Edit::Insert && x == a.size()) return false;
    if (e != commands::Edit::Delete && y == b.size()) return false;
    if (e == commands::Edit::Equal && a[x] != b[y]) return false;
    x += e != commands::Edit::Insert ? 1 : 0;
    y += e != commands::Edit::Delete ? 1 : 0;
  }
  return x == a.size() && y == b.size();
}

// The lines of both texts as the review compares them (split at every line
// feed), numbered so that equal lines get equal numbers.
inline std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> referenceLineNumbers(
    const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> seen;
  auto number = [&](const std::string& line) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] == line) return static_cast<std::uint32_t>(i);
    }
    seen.push_back(line);
    return static_cast<std::uint32_t>(seen.size() - 1);
  };
  std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> numbers;
  for (const auto& l : a) numbers.first.push_back(number(l));
  for (const auto& l : b) numbers.second.push_back(number(l));
  return numbers;
}

inline std::vector<std::string> splitAtLineFeeds(const std::string& text) {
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

// The review of `oldText` against `newText` rendered run by run from the
// reference script, each line's control characters shown as the terminal
// shows a file's text.
inline std::string referenceRender(const std::string& oldText, const std::string& newText, std::size_t padding) {
  using commands::Edit;
  const auto a = splitAtLineFeeds(oldText);
  const auto b = splitAtLineFeeds(newText);
  const auto [ia, ib] = referenceLineNumbers(a, b);

  const auto shown = [](const std::string& line) { return console::terminalText(line, console::Lines::FileText); };
  std::vector<std::string> out;
  std::vector<std::string> run;
  auto flush = [&] {
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (i < padding || static_cast<long>(i) > static_cast<long>(run.size()) - static_cast<long>(padding) - 1) {
        out.push_back(" " + shown(run[i]));
      } else if (i == padding) {
        out.push_back(" ...");
      }
    }
    run.clear();
  };
  std::size_t x = 0;
  std::size_t y = 0;
  for (Edit e : referenceScript(ia, ib)) {
    if (e == Edit::Equal) {
      run.push_back(a[x++]);
      ++y;
    } else if (e == Edit::Delete) {
      flush();
      out.push_back("\x1b[31m-" + shown(a[x++]) + "\x1b[0m");
    } else {
      flush();
      out.push_back("\x1b[32m+" + shown(b[y++]) + "\x1b[0m");
    }
  }
  flush();
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    joined += (i == 0 ? "" : "\n") + out[i];
  }
  return joined;
}

}  // namespace tesselctl::testing
