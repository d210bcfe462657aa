#include "workspace.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "cli/quote.hpp"
#include "diff.hpp"
#include "errors.hpp"
#include "options.hpp"
#include "util/atomic_file.hpp"
#include "util/files.hpp"
#include "util/yes_answer.hpp"

namespace tesselctl::commands {
namespace {

using ombra::kiv::tessel::ProtoFile;

constexpr auto kFileMode = std::filesystem::perms(0644);
constexpr auto kDirectoryMode = std::filesystem::perms(0744);

bool leavesItsRoot(std::string_view path) {
  const std::string clean = cleanPath(path);
  return clean == ".." || clean.starts_with("../");
}

// The names in `dir` (without "." and ".."), sorted byte-wise.
std::expected<std::vector<std::string>, std::string> sortedEntries(const std::string& dir) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, CloseDir> handle(::opendir(dir.c_str()));
  if (!handle) {
    return std::unexpected("open " + dir + ": " + files::errnoText(errno));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return std::unexpected("readdirent " + dir + ": " + files::errnoText(errno));
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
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
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) {
      out += '/';
    }
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (const auto part : parts) {
    if (part.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined += '/';
    }
    joined += part;
  }
  return joined.empty() ? joined : cleanPath(joined);
}

std::string pathOfTessel(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '.', '/');
  // Two dots in a row leave an empty element, which the normalisation drops.
  return joinPath({path});
}

std::expected<ProtoFile, std::string> protofileOfTessel(std::string_view name) {
  const std::string dir = joinPath({options().basePath, "tessel", pathOfTessel(name)});
  auto names = sortedEntries(dir);
  if (!names) {
    return std::unexpected(names.error());
  }
  const auto found = std::find_if(names->begin(), names->end(), [](const std::string& entry) {
    return entry.size() >= 6 && entry.ends_with(".proto");
  });
  if (found == names->end()) {
    return std::unexpected("no protofile found for tessel at " + dir);
  }
  auto body = files::readFile(joinPath({dir, *found}));
  if (!body) {
    return std::unexpected(body.error());
  }
  ProtoFile proto;
  proto.set_name(*found);
  proto.set_body(std::move(*body));
  return proto;
}

std::expected<void, std::string> checkRegistryFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos) {
    return std::unexpected("refusing the file name " + cli::quoted(name) +
                           " from the registry: it must be a plain file name");
  }
  return {};
}

std::expected<void, std::string> checkRegistryDependencyPath(std::string_view path) {
  if (path.starts_with('/') || path.find('\0') != path.npos || leavesItsRoot(path)) {
    return std::unexpected("refusing the dependency path " + cli::quoted(path) +
                           " from the registry: it must be relative and stay inside the tessel directory");
  }
  return {};
}

void writeProto(std::string_view path, const ProtoFile& proto) {
  checked(checkRegistryFileName(proto.name()));
  if (leavesItsRoot(path)) {
    checked(checkRegistryDependencyPath(path));
  }
  const std::string dir = joinPath({options().basePath, "tessel", path});
  const std::string file = joinPath({dir, proto.name()});
  // A file that already holds these bytes is left alone: a manifest's tessels
  // often share dependencies, and rewriting the same content costs a flushed
  // write each time for nothing.
  const auto current = files::readFile(file);
  if (!current || *current != proto.body()) {
    checked(files::createDirectories(dir, kDirectoryMode));
    checked(files::writeFileAtomically(file, proto.body(), kFileMode));
  }
  std::cout << "> " << file << "\n";
}

bool writeTessel(std::string_view name, const ProtoFile& proto) {
  const Options& opts = options();
  if (opts.showOnly) {
    std::cout << proto.body() << "\n";
    return false;
  }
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
