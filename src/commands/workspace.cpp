#include "workspace.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "cli/quote.hpp"
#include "diff.hpp"
#include "errors.hpp"
#include "options.hpp"
#include "util/atomic_file.hpp"
#include "util/files.hpp"
#include "util/system_text.hpp"
#include "util/terminal_text.hpp"
#include "util/yes_answer.hpp"

namespace tesselctl::commands {
namespace {

using ombra::kiv::tessel::ProtoFile;

constexpr auto kFileMode = std::filesystem::perms(0644);
constexpr auto kDirectoryMode = std::filesystem::perms(0744);

bool isSeparator(char c, PathRules rules) { return c == '/' || (rules == PathRules::windows && c == '\\'); }

char separatorOf(PathRules rules) { return rules == PathRules::windows ? '\\' : '/'; }

bool leavesItsRoot(std::string_view path, PathRules rules = kNativePathRules) {
  const std::string clean = cleanPath(path, rules);
  return clean == ".." || (clean.starts_with("..") && clean.size() > 2 && isSeparator(clean[2], rules));
}

// The root a Windows path starts with, as cleanPath writes it, and whether
// ".." stops there: "\\server\share" and "\" (rooted), "X:\" (rooted),
// "X:" (the drive's current directory: not rooted), or none.
struct WindowsRoot {
  std::string text;
  std::size_t length = 0;  // of the root in the original path
  bool rooted = false;
};

WindowsRoot windowsRoot(std::string_view path) {
  const auto separator = [](char c) { return isSeparator(c, PathRules::windows); };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    // "\\server\share": the server and the share belong to the root. An
    // empty one ends it, so that the cleaned path reads the same again.
    std::string text = "\\\\";
    std::size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      std::size_t end = at;
      while (end < path.size() && !separator(path[end])) {
        ++end;
      }
      if (end == at) {
        break;
      }
      if (part == 1) {
        text += '\\';
      }
      text.append(path.substr(at, end - at));
      at = end == path.size() ? end : end + 1;
    }
    return {text, at, true};
  }
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (letter && path.size() >= 2 && path[1] == ':') {
    if (path.size() >= 3 && separator(path[2])) {
      return {std::string(path.substr(0, 2)) + "\\", 3, true};
    }
    return {std::string(path.substr(0, 2)), 2, false};
  }
  if (!path.empty() && separator(path[0])) {
    return {"\\", 1, true};
  }
  return {};
}

// Windows takes these names for devices, whatever the extension and case,
// and with blanks before the extension.
bool namesWindowsDevice(std::string_view element) {
  std::string stem(element.substr(0, element.find('.')));
  while (!stem.empty() && stem.back() == ' ') {
    stem.pop_back();
  }
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) {
    return true;
  }
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) {
    return false;
  }
  const std::string_view number = std::string_view(stem).substr(3);
  // The superscript digits 1, 2 and 3 (UTF-8) count as well.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2" ||
         number == "\xC2\xB3";
}

// An element Windows would not write as named: a device, or a name whose
// trailing dots or blanks it drops. "." and ".." are the normalisation's.
std::optional<std::string> windowsElementProblem(std::string_view element) {
  if (element.empty() || element == "." || element == "..") {
    return std::nullopt;
  }
  if (namesWindowsDevice(element)) {
    return cli::quoted(element) + " names a device on Windows";
  }
  if (element.back() == '.' || element.back() == ' ') {
    return "Windows drops the dot or blank at the end of " + cli::quoted(element);
  }
  return std::nullopt;
}

// The folder `path` below the tessel directory `root`, made where missing,
// held open for the write of `file`. `root` may be a link (a project that
// links a shared folder of definitions); a link below it may lead anywhere
// inside it, and one that leads out ends the run before anything is written.
files::Folder folderInside(const std::string& root, std::string_view path, const std::string& file) {
  checked(files::createDirectories(files::pathFromText(root), kDirectoryMode));
  auto folder =
      files::openFolderInside(files::pathFromText(root), files::pathFromText(cleanPath(path)), kDirectoryMode);
  if (folder) {
    return std::move(*folder);
  }
  const files::FolderFailure& failure = folder.error();
  if (failure.kind == files::FolderFailure::Kind::LeavesRoot) {
    throw FatalError("refusing to write " + file + ": " + files::pathText(failure.at) +
                     " is a link that leads out of the tessel directory");
  }
  throw FatalError(files::failure("mkdir", failure.at, failure.error));
}

}  // namespace

std::string cleanPath(std::string_view path, PathRules rules) {
  WindowsRoot root;
  if (rules == PathRules::windows) {
    root = windowsRoot(path);
    path.remove_prefix(root.length);
  } else if (path.starts_with('/')) {
    root = {"/", 0, true};
  }
  const bool rooted = root.rooted;
  const char separator = separatorOf(rules);
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end], rules)) {
      ++end;
    }
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    start = end + 1;
  }
  std::string out = root.text;
  // A relative path whose first element reads like a drive ("C:x") keeps a
  // "." before it, or it would name that drive when read again.
  if (rules == PathRules::windows && root.text.empty() && !kept.empty() && windowsRoot(kept.front()).length > 0) {
    out = ".\\";
  }
  // A UNC root ("\\server\share") is followed by a separator; the others
  // end in one or stand for a directory of their own ("C:").
  const bool separatorAfterRoot = root.text.size() > 2 && root.text.starts_with("\\\\");
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0 || separatorAfterRoot) {
      out += separator;
    }
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts, PathRules rules) {
  std::string joined;
  for (const auto part : parts) {
    if (part.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined += separatorOf(rules);
    }
    joined += part;
  }
  return joined.empty() ? joined : cleanPath(joined, rules);
}

std::string pathOfTessel(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '.', '/');
  // Two dots in a row leave an empty element, which the normalisation drops.
  return joinPath({path});
}

std::expected<ProtoFile, std::string> protofileOfTessel(std::string_view name) {
  const std::string dir = joinPath({options().basePath, "tessel", pathOfTessel(name)});
  auto names = files::sortedEntryNames(dir);
  if (!names) {
    return std::unexpected(names.error());
  }
  const auto found = std::find_if(names->begin(), names->end(), [](const std::string& entry) {
    return entry.size() >= 6 && entry.ends_with(".proto");
  });
  if (found == names->end()) {
    return std::unexpected("no protofile found for tessel at " + dir);
  }
  auto body = files::readFile(files::pathFromText(joinPath({dir, *found})));
  if (!body) {
    return std::unexpected(body.error());
  }
  ProtoFile proto;
  proto.set_name(*found);
  proto.set_body(std::move(*body));
  return proto;
}

std::expected<void, std::string> checkRegistryFileName(std::string_view name, PathRules rules) {
  const std::string_view refused = rules == PathRules::windows ? "/\\:" : "/\\";
  // A control character (NUL among them) would reach the terminal in every
  // line that names the file, and the file system as it is.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(refused) != name.npos ||
      console::holdsControlCharacter(name)) {
    return std::unexpected("refusing the file name " + cli::quoted(name) +
                           " from the registry: it must be a plain file name");
  }
  if (rules == PathRules::windows) {
    if (const auto problem = windowsElementProblem(name)) {
      return std::unexpected("refusing the file name " + cli::quoted(name) + " from the registry: " + *problem);
    }
  }
  return {};
}

std::expected<void, std::string> checkRegistryDependencyPath(std::string_view path, PathRules rules) {
  const auto refuse = [&] {
    return std::unexpected("refusing the dependency path " + cli::quoted(path) +
                           " from the registry: it must be relative and stay inside the tessel directory");
  };
  if (path.starts_with('/') || path.find('\0') != path.npos || leavesItsRoot(path, rules)) {
    return refuse();
  }
  if (console::holdsControlCharacter(path)) {
    return std::unexpected("refusing the dependency path " + cli::quoted(path) +
                           " from the registry: it must not hold control characters");
  }
  if (rules == PathRules::windows) {
    if (path.starts_with('\\') || path.find(':') != path.npos) {
      return refuse();
    }
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find_first_of("/\\", start);
      if (end == std::string_view::npos) {
        end = path.size();
      }
      if (const auto problem = windowsElementProblem(path.substr(start, end - start))) {
        return std::unexpected("refusing the dependency path " + cli::quoted(path) + " from the registry: " + *problem);
      }
      start = end + 1;
    }
  }
  return {};
}

void writeProto(std::string_view path, const ProtoFile& proto) {
  checked(checkRegistryFileName(proto.name()));
  if (leavesItsRoot(path)) {
    checked(checkRegistryDependencyPath(path));
  }
  const std::string root = joinPath({options().basePath, "tessel"});
  const std::string dir = joinPath({root, path});
  const std::string file = joinPath({dir, proto.name()});
  const files::Folder folder = folderInside(root, path, file);
  // A file that already holds these bytes is left alone: a manifest's tessels
  // often share dependencies, and rewriting the same content costs a flushed
  // write each time for nothing.
  const auto current = files::readFile(folder.where() / files::pathFromText(proto.name()));
  if (!current || *current != proto.body()) {
    checked(files::writeFileAtomically(folder, files::pathFromText(proto.name()), proto.body(), kFileMode,
                                       files::pathFromText(file)));
  }
  std::cout << "> " << console::terminalText(file, console::Lines::FileText) << "\n";
}

bool writeTessel(std::string_view name, const ProtoFile& proto) {
  const Options& opts = options();
  if (opts.showOnly) {
    // Redirected into a file, the body arrives as the registry sent it; on a
    // terminal its control characters show as escapes.
    if (console::standardOutputIsTerminal()) {
      std::cout << console::terminalText(proto.body(), console::Lines::FileText) << "\n";
    } else {
      std::cout << proto.body() << "\n";
    }
    return false;
  }
  // A name that will be refused is refused before the user is asked about it.
  checked(checkRegistryFileName(proto.name()));
  if (!opts.overwrite) {
    if (const auto local = protofileOfTessel(name)) {
      const Diff diff = showDiff(local->body(), proto.body(), 5);
      if (!diff.changed) {
        return false;
      }
      std::cout << diff.text << "\n";
      if (!userDoesConfirm("Do you like to overwrite your local file with the above changes?")) {
        return false;
      }
    }
  }
  writeProto(pathOfTessel(name), proto);
  return true;
}

bool userDoesConfirm(std::string_view message) {
  std::cout << message << " [y/n]\n" << std::flush;
  if (console::readYesAnswer(std::cin)) {
    return true;
  }
  std::cout << "abort\n";
  return false;
}

}  // namespace tesselctl::commands
