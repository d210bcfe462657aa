/*
 * Finds the manifest, reads it and turns its YAML into plain structs. Parsing walks down from the
 * root through the tessel section to its two lists, and at each level treats an absent value as
 * empty but throws WrongKind for one of another kind. parseKIVYml catches that and the parser's
 * exceptions, so callers get both as error texts.
 */
#include "manifest.hpp"

#include <filesystem>

#include <yaml-cpp/yaml.h>

#include "util/files.hpp"
#include "util/system_text.hpp"
#include "workspace.hpp"

namespace tesselctl::commands {
namespace {

// A value of the wrong kind: reported like the parser's own errors, with
// the line of the offending value.
class WrongKind {
 public:
  WrongKind(const YAML::Node& node, std::string_view expected)
      : text_("yaml: line " + std::to_string(node.Mark().line + 1) + ": cannot read " + kindOf(node) + " as " +
              std::string(expected)) {}
  const std::string& text() const { return text_; }

 private:
  static std::string kindOf(const YAML::Node& node) {
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        return "a text";
      case YAML::NodeType::Sequence:
        return "a list";
      case YAML::NodeType::Map:
        return "a mapping";
      default:
        return "nothing";
    }
  }
  std::string text_;
};

// A missing key gives an undefined node, a key without a value a null one. IsDefined goes first
// because asking an undefined node for its type throws.
bool absent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

std::vector<serviceYml> readList(const YAML::Node& node, const std::string& key) {
  std::vector<serviceYml> list;
  if (absent(node)) {
    return list;
  }
  if (!node.IsSequence()) {
    throw WrongKind(node, "tessel." + key + " (a list)");
  }
  for (const YAML::Node& entry : node) {
    serviceYml service;
    // An empty entry, or one without a name, still adds a service with an empty Name, so the list
    // keeps its length and order.
    if (!absent(entry)) {
      if (!entry.IsMap()) {
        throw WrongKind(entry, "an entry of tessel." + key + " (a mapping)");
      }
      const YAML::Node name = entry["name"];
      if (!absent(name)) {
        if (!name.IsScalar()) {
          throw WrongKind(name, "the name of a tessel in tessel." + key + " (a text)");
        }
        service.Name = name.Scalar();
      }
    }
    list.push_back(std::move(service));
  }
  return list;
}

}  // namespace

std::expected<kivYml, std::string> parseKIVYml(std::string_view content) {
  try {
    const YAML::Node root = YAML::Load(std::string(content));
    kivYml manifest;
    if (absent(root)) {
      return manifest;
    }
    if (!root.IsMap()) {
      throw WrongKind(root, "the manifest (a mapping)");
    }
    const YAML::Node tessel = root["tessel"];
    if (absent(tessel)) {
      return manifest;
    }
    if (!tessel.IsMap()) {
      throw WrongKind(tessel, "the tessel section (a mapping)");
    }
    manifest.Tessel.Provides = readList(tessel["provides"], "provides");
    manifest.Tessel.Consumes = readList(tessel["consumes"], "consumes");
    return manifest;
  } catch (const WrongKind& wrong) {
    // WrongKind does not derive from YAML::Exception and needs its own handler.
    return std::unexpected(wrong.text());
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<kivYml, std::string> readKIVYml(std::string_view path) {
  for (const std::string_view fileName : {"kiv.yml", "kiv.yaml"}) {
    const std::string file = joinPath({path, fileName});
    std::error_code ec;
    (void)std::filesystem::status(files::pathFromText(file), ec);
    // The first name whose status succeeds decides the result: a kiv.yml that fails to read or
    // parse gives its error, and kiv.yaml is not tried.
    if (ec) {
      continue;
    }
    auto content = files::readFile(files::pathFromText(file));
    if (!content) {
      return std::unexpected(content.error());
    }
    return parseKIVYml(*content);
  }
  return std::unexpected("no kiv file found at: " + std::string(path));
}

}  // namespace tesselctl::commands
