#include <algorithm>
#include <string>
#include <string_view>

#include "actions.hpp"
#include "errors.hpp"
#include "tesselctl/config.hpp"
#include "workspace.hpp"

namespace tesselctl::commands {
namespace {

constexpr std::string_view kValidTesselName = "^[a-z][a-z.-]*$";

// The whole name matches kValidTesselName: a lower-case ASCII letter, then
// lower-case letters, dots and hyphens only.
bool isValidTesselName(std::string_view name) {
  const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  return !name.empty() && letter(name.front()) &&
         std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || c == '.' || c == '-'; });
}

// The skeleton of a new tessel: proto3, its package, the language options
// and an empty service named after the last part of the name.
ombra::kiv::tessel::ProtoFile skeleton(const std::string& name) {
  std::string tesselPath = name;
  std::replace(tesselPath.begin(), tesselPath.end(), '.', '/');
  std::string_view base = tesselPath;
  while (base.ends_with('/')) {
    base.remove_suffix(1);
  }
  if (const auto slash = base.rfind('/'); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  std::string serviceName(base);
  if (serviceName[0] >= 'a' && serviceName[0] <= 'z') {
    serviceName[0] = static_cast<char>(serviceName[0] - 'a' + 'A');
  }

  ombra::kiv::tessel::ProtoFile proto;
  proto.set_name(std::string(base) + ".proto");
  proto.set_body(
      "syntax = \"proto3\";\n\n"
      "package " +
      name +
      ";\n\n"
      "option go_package = \"tessel/" +
      tesselPath +
      "\";\n"
      "option java_package = \"" +
      std::string(config::kJavaPackagePrefix) + name +
      "\";\n"
      "option java_multiple_files = true;\n\n"
      "service " +
      serviceName + " {\n\n}\n");
  return proto;
}

}  // namespace

void runInit(const Args& args) {
  const std::string& name = args.at(0);
  if (!isValidTesselName(name)) {
    check("invalid tessel name: must match " + std::string(kValidTesselName));
  }
  writeTessel(name, skeleton(name));
}

}  // namespace tesselctl::commands
