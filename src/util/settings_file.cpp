// yaml-cpp is used here for the settings file; the manifest reader of the
// front end has its own use of it.
#include "settings_file.hpp"

#include <yaml-cpp/yaml.h>

#include "atomic_file.hpp"
#include "files.hpp"

namespace tesselctl::settings {

struct SettingsFile::Document {
  YAML::Node root{YAML::NodeType::Map};
};

SettingsFile::SettingsFile(std::filesystem::path file)
    : file_(std::move(file)), document_(std::make_unique<Document>()) {}

SettingsFile::~SettingsFile() = default;

std::expected<void, std::string> SettingsFile::read() {
  document_ = std::make_unique<Document>();
  auto content = files::readFile(file_);
  if (!content) {
    return std::unexpected(content.error());
  }
  try {
    YAML::Node root = YAML::Load(*content);
    if (!root.IsNull() && !root.IsMap()) {
      return std::unexpected("While parsing config: " + file_.string() + " is not a YAML mapping");
    }
    if (root.IsMap()) {
      document_->root = std::move(root);
    }
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string("While parsing config: ") + e.what());
  }
  return {};
}

std::string SettingsFile::get(std::string_view key) const {
  const YAML::Node& root = document_->root;  // const: a lookup must not add the key
  const YAML::Node value = root[std::string(key)];
  if (value && value.IsScalar()) {
    return value.Scalar();
  }
  return "";
}

void SettingsFile::set(std::string_view key, std::string_view value) {
  document_->root[std::string(key)] = std::string(value);
}

std::expected<void, std::string> SettingsFile::write() const {
  // An entry whose key is a collection cannot be looked up, and yaml-cpp
  // writes some such keys (a tagged sequence) as text that no longer reads
  // as a mapping, which would cost the whole file at the next start. Those
  // entries are left out; every other one is written in its place.
  YAML::Node root(YAML::NodeType::Map);
  for (const auto& entry : document_->root) {
    if (!entry.first.IsSequence() && !entry.first.IsMap()) {
      root.force_insert(entry.first, entry.second);
    }
  }
  YAML::Emitter out;
  out << root;
  std::string text = out.c_str();
  if (root.size() > 0) {
    text += "\n";
  }
  return files::writeFileAtomically(file_, text, std::filesystem::perms(0644));
}

}  // namespace tesselctl::settings
