// yaml-cpp is used here for the settings file; the manifest reader of the
// front end has its own use of it.
#include "settings_file.hpp"

#include <yaml-cpp/yaml.h>

#include "atomic_file.hpp"

namespace tesselctl::settings {

SettingsFile::SettingsFile(std::filesystem::path file) : file_(std::move(file)) {}

std::expected<void, std::string> SettingsFile::read() {
  document_.clear();
  auto content = files::readFile(file_);
  if (!content) {
    return std::unexpected(content.error());
  }
  try {
    const YAML::Node root = YAML::Load(*content);
    if (!root.IsNull() && !root.IsMap()) {
      return std::unexpected("While parsing config: " + file_.string() + " is not a YAML mapping");
    }
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string("While parsing config: ") + e.what());
  }
  document_ = std::move(*content);
  return {};
}

std::string SettingsFile::get(std::string_view key) const {
  try {
    const YAML::Node root = YAML::Load(document_);
    if (!root.IsMap()) {
      return "";
    }
    const YAML::Node value = root[std::string(key)];
    if (value && value.IsScalar()) {
      return value.Scalar();
    }
  } catch (const YAML::Exception&) {
  }
  return "";
}

void SettingsFile::set(std::string_view key, std::string_view value) {
  YAML::Node root;
  try {
    root = YAML::Load(document_);
  } catch (const YAML::Exception&) {
  }
  if (!root.IsMap()) {
    root = YAML::Node(YAML::NodeType::Map);
  }
  root[std::string(key)] = std::string(value);
  YAML::Emitter out;
  out << root;
  document_ = std::string(out.c_str()) + "\n";
}

std::expected<void, std::string> SettingsFile::write() const {
  return files::writeFileAtomically(file_, document_, std::filesystem::perms(0644));
}

}  // namespace tesselctl::settings
