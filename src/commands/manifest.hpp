// The project manifest, kiv.yml: the tessels a project offers and uses.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tesselctl::commands {

// One entry of a tessel list.
struct serviceYml {
  std::string Name;  // key "name"
};

// The manifest's tessel section.
struct tesselYml {
  std::vector<serviceYml> Provides;  // key "provides": tessels the project offers
  std::vector<serviceYml> Consumes;  // key "consumes": tessels the project uses
};

// The part of the manifest the program reads; every other key is ignored
// and a missing key gives an empty list or name.
struct kivYml {
  tesselYml Tessel;  // key "tessel"
};

// Reads the manifest in the directory `path`: kiv.yml, or kiv.yaml when
// there is no kiv.yml. The error is the operating system's when the file
// cannot be read, the YAML parser's when it is not YAML or a value has the
// wrong kind, and "no kiv file found at: <path>" when neither file exists.
std::expected<kivYml, std::string> readKIVYml(std::string_view path);

// Parses manifest content; the errors as for readKIVYml.
std::expected<kivYml, std::string> parseKIVYml(std::string_view content);

}  // namespace tesselctl::commands
