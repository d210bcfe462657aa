// The checks pull makes on a registry answer before it writes anything: the
// file names (checkRegistryFileName) and dependency paths
// (checkRegistryDependencyPath), and the directory of a tessel's own file
// (pathOfTessel), joined under a workspace as writeProto joins them. Whatever
// is accepted stays under <workspace>/tessel once normalised, a file name
// stays one element, and the normalisation itself is idempotent and leaves
// no ".", empty or inner ".." element. The first input byte picks the path
// rules: the POSIX ones or the Windows ones (where "\\" separates too, and
// drives, UNC roots, streams and device names must not get through).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "commands/workspace.hpp"

namespace cmd = tesselctl::commands;

namespace {

using cmd::PathRules;

char separatorOf(PathRules rules) { return rules == PathRules::windows ? '\\' : '/'; }

// The elements of a path cleanPath wrote (one separator between them).
std::vector<std::string_view> elements(std::string_view path, PathRules rules) {
  const char separator = separatorOf(rules);
  std::vector<std::string_view> out;
  std::size_t start = path.starts_with(separator) ? 1 : 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(separator, start), path.size());
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What cleanPath promises of its result under POSIX rules.
void checkClean(std::string_view path) {
  const std::string clean = cmd::cleanPath(path, PathRules::posix);
  if (clean.empty() || cmd::cleanPath(clean, PathRules::posix) != clean ||
      clean.starts_with('/') != path.starts_with('/')) {
    __builtin_trap();
  }
  if (clean == "." || clean == "/") {
    return;
  }
  bool leading = !clean.starts_with('/');
  for (const std::string_view element : elements(clean, PathRules::posix)) {
    if (element.empty() || element == "." || (element == ".." && !leading)) {
      __builtin_trap();
    }
    leading = leading && element == "..";
  }
}

// Under Windows rules the result is only promised to be a fixed point and
// never empty; its root forms are many.
void checkCleanWindows(std::string_view path) {
  const std::string clean = cmd::cleanPath(path, PathRules::windows);
  if (clean.empty() || cmd::cleanPath(clean, PathRules::windows) != clean || clean.find('/') != std::string::npos) {
    __builtin_trap();
  }
}

// Whether `path` is `root` or lies below it, with no element that could lead
// elsewhere (under Windows rules also none with a drive or stream colon).
bool staysUnder(std::string_view path, std::string_view root, PathRules rules) {
  if (path == root) {
    return true;
  }
  if (!path.starts_with(root) || path.size() <= root.size() + 1 || path[root.size()] != separatorOf(rules)) {
    return false;
  }
  for (const std::string_view element : elements(path.substr(root.size() + 1), rules)) {
    if (element.empty() || element == "." || element == ".." ||
        (rules == PathRules::windows && element.find_first_of(":/") != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// An accepted dependency path, joined as writeProto joins it, stays under
// the tessel directory of an absolute, a relative and the root workspace.
void checkDependencyPath(std::string_view path, PathRules rules) {
  if (!cmd::checkRegistryDependencyPath(path, rules)) {
    return;
  }
  if (path.starts_with('/') || path.find('\0') != std::string_view::npos ||
      (rules == PathRules::windows && (path.starts_with('\\') || path.find(':') != std::string_view::npos))) {
    __builtin_trap();
  }
  const auto bases =
      rules == PathRules::windows
          ? std::vector<std::pair<std::string_view, std::string_view>>{{R"(C:\work\space)", R"(C:\work\space\tessel)"},
                                                                       {".", "tessel"},
                                                                       {R"(\\srv\share)", R"(\\srv\share\tessel)"}}
          : std::vector<std::pair<std::string_view, std::string_view>>{
                {"/work/space", "/work/space/tessel"}, {".", "tessel"}, {"/", "/tessel"}};
  for (const auto& [base, root] : bases) {
    if (!staysUnder(cmd::joinPath({base, "tessel", path}, rules), root, rules)) {
      __builtin_trap();
    }
  }
}

// A name accepted under Windows rules is one plain element there: no
// separator, no colon, no name Windows would change or treat as a device.
void checkWindowsFileName(std::string_view name) {
  if (name.find_first_of(std::string_view(":/\\\0", 4)) != std::string_view::npos || name.ends_with('.') ||
      name.ends_with(' ')) {
    __builtin_trap();
  }
  std::string stem(name.substr(0, name.find('.')));
  std::ranges::transform(stem, stem.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  while (!stem.empty() && stem.back() == ' ') {
    stem.pop_back();
  }
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (stem == device) {
      __builtin_trap();
    }
  }
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9') {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const PathRules rules = input.ConsumeBool() ? PathRules::windows : PathRules::posix;
  const std::string name = input.ConsumeRandomLengthString(64);
  const std::string dependency = input.ConsumeRandomLengthString(256);
  const std::string tessel = input.ConsumeRemainingBytesAsString();
  const char separator = separatorOf(rules);

  if (rules == PathRules::windows) {
    checkCleanWindows(dependency);
    checkCleanWindows(tessel);
  } else {
    checkClean(dependency);
    checkClean(tessel);
  }
  checkDependencyPath(dependency, rules);

  if (rules == PathRules::posix) {
    // A tessel's own file: its dots become separators, so no element of its
    // directory can be "." or "..", and writeProto lets it through unasked.
    const std::string own = cmd::pathOfTessel(tessel);
    if (own.find('.') != std::string::npos ||
        !staysUnder(cmd::joinPath({"/work/space", "tessel", own}, rules), "/work/space/tessel", rules)) {
      __builtin_trap();
    }
  }

  if (cmd::checkRegistryFileName(name, rules)) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos) {
      __builtin_trap();
    }
    if (rules == PathRules::windows) {
      checkWindowsFileName(name);
    }
    // The name stays the one last element, whatever the path before it.
    const std::string_view dirs[] = {rules == PathRules::windows ? R"(C:\work\space\tessel)" : "/work/space/tessel",
                                     "tessel"};
    // Under Windows rules a refused dependency path may hold a drive or a
    // stream, after which a name is not simply appended; it is never used.
    const bool dependencyUsed = rules == PathRules::posix || cmd::checkRegistryDependencyPath(dependency, rules);
    for (const std::string_view dir : dirs) {
      if (!dependencyUsed) {
        break;
      }
      const std::string parent = cmd::joinPath({dir, dependency}, rules);
      const std::string expected =
          parent == "." ? name : (parent == std::string(1, separator) ? "" : parent) + separator + name;
      if (cmd::joinPath({dir, dependency, name}, rules) != expected) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
