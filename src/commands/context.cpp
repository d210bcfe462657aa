#include "context.hpp"

#include <iostream>
#include <optional>

#include "auth/client.hpp"
#include "errors.hpp"
#include "options.hpp"

namespace tesselctl::commands {
namespace {

constexpr std::string_view kClientName = "ombra-tessel-cli";
constexpr int kCallbackPorts[] = {58632, 31007, 29101, 26682, 14264, 50197, 19130, 42768, 20230, 52254};
constexpr int kRoleAttempts = 3;

// A whole number from 1 to `count` with nothing else on the line but blanks.
std::optional<std::size_t> roleNumber(std::string_view line, std::size_t count) {
  const auto first = line.find_first_not_of(" \t\r\v\f");
  const auto last = line.find_last_not_of(" \t\r\v\f");
  line = line.substr(first, last - first + 1);
  if (line.starts_with('+')) {
    line.remove_prefix(1);
  }
  if (line.empty() || line.size() > 9 || line.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t number = std::stoul(std::string(line));
  if (number < 1 || number > count) {
    return std::nullopt;
  }
  return number;
}

// Reads answer lines until one names a role: blank lines are skipped, a
// wrong answer is asked again up to kRoleAttempts answers in all. The whole
// line is consumed, so a question that follows reads the user's next line.
std::string chooseRole(const std::vector<std::string>& roles) {
  const std::string range = "a number from 1 to " + std::to_string(roles.size());
  int attempts = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r\v\f") == std::string::npos) {
      continue;
    }
    if (const auto number = roleNumber(line, roles.size())) {
      return roles[*number - 1];
    }
    if (++attempts == kRoleAttempts) {
      throw FatalError("no group chosen: the answer must be " + range);
    }
    std::cout << "please answer with " << range << "\n" << std::flush;
  }
  throw FatalError("no group chosen: the input ended");
}

std::string displayName(const std::string& role) {
  const auto& mapping = groupMapping();
  const auto it = mapping.find(role);
  return it == mapping.end() ? std::string() : it->second;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& groupMapping() {
  static const std::map<std::string, std::string, std::less<>> mapping{
      {"admin", "admin"}, {"dev-2210", "ops"}, {"dev-2371", "tarn"}, {"dev-2385", "kem"},
      {"dev-3107-dev", "ombra-devs"}};
  return mapping;
}

std::vector<std::string> rolesForClient(std::string_view clientID, const json::Value::Object& claims) {
  const auto access = claims.find("resource_access");
  const json::Value* client = access == claims.end() ? nullptr : access->second.find(clientID);
  const json::Value* roles = client == nullptr ? nullptr : client->find("roles");
  if (roles == nullptr || roles->asArray() == nullptr) {
    return {};
  }
  std::vector<std::string> names;
  for (const json::Value& role : *roles->asArray()) {
    if (const std::string* name = role.asString()) {
      names.push_back(*name);
    }
  }
  return names;
}

RequestContext getContextWithAuth() {
  if (options().noauth) {
    return {};
  }
  // Only the name and the ports are set: the rest takes the client's defaults.
  auth::Client client;
  client.Name = kClientName;
  client.Ports.assign(std::begin(kCallbackPorts), std::end(kCallbackPorts));
  auto tokens = client.Authenticate({"profile"});
  if (!tokens) {
    throw FatalError("could not perform authentication:\n" + tokens.error());
  }
  const std::vector<std::string> roles =
      tokens->Claims ? rolesForClient(kBackendClientID, *tokens->Claims) : std::vector<std::string>{};
  if (roles.empty()) {
    throw FatalError("you have no access role for tessel");
  }
  std::string role = roles.front();
  if (roles.size() > 1) {
    std::cout << "choose a group for this action:\n";
    for (std::size_t i = 0; i < roles.size(); ++i) {
      std::cout << i + 1 << ": " << displayName(roles[i]) << "\n";
    }
    std::cout << std::flush;
    role = chooseRole(roles);
    std::cout << "performing request as " << displayName(role) << " (" << role << ")\n";
  }
  return RequestContext{.metadata = {{"authorization", "bearer " + tokens->AccessToken}, {"SELECTEDROLE", role}}};
}

}  // namespace tesselctl::commands
