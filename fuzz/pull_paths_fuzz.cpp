// The checks pull makes on a registry answer before it writes anything: the
// file names (checkRegistryFileName) and dependency paths
// (checkRegistryDependencyPath), and the directory of a tessel's own file
// (pathOfTessel), joined under a workspace as writeProto joins them. Whatever
// is accepted stays under <workspace>/tessel once normalised, a file name
// stays one element, and the normalisation itself is idempotent and leaves
// no ".", empty or inner ".." element.
#include <algorithm>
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

std::vector<std::string_view> elements(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = path.starts_with('/') ? 1 : 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What cleanPath promises of its result.
void checkClean(std::string_view path) {
  const std::string clean = cmd::cleanPath(path);
  if (clean.empty() || cmd::cleanPath(clean) != clean || clean.starts_with('/') != path.starts_with('/')) {
    __builtin_trap();
  }
  if (clean == "." || clean == "/") {
    return;
  }
  bool leading = !clean.starts_with('/');
  for (const std::string_view element : elements(clean)) {
    if (element.empty() || element == "." || (element == ".." && !leading)) {
      __builtin_trap();
    }
    leading = leading && element == "..";
  }
}

// Whether `path` is `root` or lies below it, with no element that could lead
// elsewhere.
bool staysUnder(std::string_view path, std::string_view root) {
  if (path == root) {
    return true;
  }
  if (!path.starts_with(root) || path.size() <= root.size() + 1 || path[root.size()] != '/') {
    return false;
  }
  for (const std::string_view element : elements(path.substr(root.size() + 1))) {
    if (element.empty() || element == "." || element == "..") {
      return false;
    }
  }
  return true;
}

// An accepted dependency path, joined as writeProto joins it, stays under
// the tessel directory of an absolute, a relative and the root workspace.
void checkDependencyPath(std::string_view path) {
  if (!cmd::checkRegistryDependencyPath(path)) {
    return;
  }
  if (path.starts_with('/') || path.find('\0') != std::string_view::npos) {
    __builtin_trap();
  }
  for (const auto& [base, root] : {std::pair{"/work/space", "/work/space/tessel"}, std::pair{".", "tessel"},
                                   std::pair{"/", "/tessel"}}) {
    if (!staysUnder(cmd::joinPath({base, "tessel", path}), root)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string name = input.ConsumeRandomLengthString(64);
  const std::string dependency = input.ConsumeRandomLengthString(256);
  const std::string tessel = input.ConsumeRemainingBytesAsString();

  checkClean(dependency);
  checkClean(tessel);
  checkDependencyPath(dependency);

  // A tessel's own file: its dots become separators, so no element of its
  // directory can be "." or "..", and writeProto lets it through unasked.
  const std::string own = cmd::pathOfTessel(tessel);
  if (own.find('.') != std::string::npos ||
      !staysUnder(cmd::joinPath({"/work/space", "tessel", own}), "/work/space/tessel")) {
    __builtin_trap();
  }

  if (cmd::checkRegistryFileName(name)) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos) {
      __builtin_trap();
    }
    // The name stays the one last element, whatever the path before it.
    for (const std::string_view dir : {"/work/space/tessel", "tessel"}) {
      const std::string parent = cmd::joinPath({dir, dependency});
      const std::string expected = parent == "." ? name : (parent == "/" ? "" : parent) + "/" + name;
      if (cmd::joinPath({dir, dependency, name}) != expected) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
