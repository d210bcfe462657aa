/*
 * Turns a login into the metadata of a registry request. getContextWithAuth builds a client with
 * registryAuthClient, authenticates, takes the roles from the token's claims with rolesForClient
 * and, when there are several, prints them numbered and lets chooseRole read the choice. The
 * bearer token and the chosen role then go into the context together; a failed login, a token
 * without roles or a prompt left unanswered throws FatalError instead.
 */
#include "context.hpp"

#include <charconv>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "auth/device_login.hpp"
#include "errors.hpp"
#include "options.hpp"

namespace tesselctl::commands {
namespace {

constexpr std::string_view kClientName = "ombra-tessel-cli";
constexpr int kCallbackPorts[] = {58632, 31007, 29101, 26682, 14264, 50197, 19130, 42768, 20230, 52254};
constexpr int kRoleAttempts = 3;

// Reads one answer: white space (blank lines included) skipped, then a whole
// number with an optional sign; the rest of its line is read and ignored.
// None when the input ended first; 0 when the answer has no leading number
// or a number too long to name a role.
std::optional<std::size_t> readRoleAnswer(std::istream& in) {
  std::string line;
  // A last line without a line feed still counts as an answer: getline fails only when nothing is
  // left to read after the white space.
  if (!std::getline(in >> std::ws, line)) {
    return std::nullopt;
  }
  std::string_view answer = line;
  // from_chars takes no plus sign, so it is removed first: "+2" is read as 2, while "+-2" still
  // gives 0.
  if (answer.starts_with('+')) {
    answer.remove_prefix(1);
  }
  // Unsigned: a "-" is no number, and one out of range gives an error too.
  std::size_t number = 0;
  const auto read = std::from_chars(answer.data(), answer.data() + answer.size(), number);
  // 0 is free to mean a wrong answer because the prompt numbers the roles from 1.
  return read.ec == std::errc() ? number : 0;
}

}  // namespace

std::string displayName(const std::string& role) {
  const auto& mapping = groupMapping();
  const auto it = mapping.find(role);
  return it == mapping.end() ? std::string() : it->second;
}

std::string chooseRole(std::istream& in, std::ostream& out, const std::vector<std::string>& roles) {
  const std::string range = "a number from 1 to " + std::to_string(roles.size());
  // Left only by return or throw: wrong answers one and two ask again, the third throws.
  for (int attempts = 1;; ++attempts) {
    const std::optional<std::size_t> number = readRoleAnswer(in);
    if (!number) {
      throw FatalError("no group chosen: the input ended");
    }
    // The lower bound also protects the index: 0 - 1 would wrap around in an unsigned type. With
    // two roles, "2" gives roles[1], while "0" and "3" are refused.
    if (*number >= 1 && *number <= roles.size()) {
      return roles[*number - 1];
    }
    if (attempts == kRoleAttempts) {
      throw FatalError("no group chosen: the answer must be " + range);
    }
    out << "please answer with " << range << "\n" << std::flush;
  }
}

const std::map<std::string, std::string, std::less<>>& groupMapping() {
  static const std::map<std::string, std::string, std::less<>> mapping{{"admin", "admin"},
                                                                       {"dev-2210", "ops"},
                                                                       {"dev-2371", "tarn"},
                                                                       {"dev-2385", "kem"},
                                                                       {"dev-3107-dev", "ombra-devs"}};
  return mapping;
}

std::vector<std::string> rolesForClient(std::string_view clientID, const json::Value::Object& claims) {
  const auto access = claims.find("resource_access");
  // A missing step leaves a null pointer that the next line passes on, so one check at the end
  // covers the whole path.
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

auth::Client registryAuthClient() {
  // Only the name, the ports and the login step are set: the rest takes the
  // client's defaults.
  static auth::DeviceLoginStep deviceLogin(std::cout);
  auth::Client client;
  client.Name = kClientName;
  client.Ports.assign(std::begin(kCallbackPorts), std::end(kCallbackPorts));
  // The client holds only a pointer to the login step, which is static so that it outlives this
  // call.
  client.Login = options().useDeviceCode ? &deviceLogin : nullptr;
  return client;
}

RequestContext getContextWithAuth() {
  // Returns before a client exists, so there is neither a login nor a role prompt.
  if (options().noauth) {
    return {};
  }
  auth::Client client = registryAuthClient();
  auto tokens = client.Authenticate(registryScopes());
  if (!tokens) {
    throw FatalError("could not perform authentication:\n" + tokens.error());
  }
  // A token without claims counts as one without roles and ends the run below.
  const std::vector<std::string> roles =
      tokens->Claims ? rolesForClient(kBackendClientID, *tokens->Claims) : std::vector<std::string>{};
  if (roles.empty()) {
    throw FatalError("you have no access role for tessel");
  }
  std::string role = roles.front();
  if (roles.size() > 1) {
    std::cout << "choose a group for this action:\n";
    for (std::size_t i = 0; i < roles.size(); ++i) {
      // Numbered from 1, as chooseRole expects; a role without a display name shows just its
      // number.
      std::cout << i + 1 << ": " << displayName(roles[i]) << "\n";
    }
    std::cout << std::flush;
    role = chooseRole(std::cin, std::cout, roles);
    std::cout << "performing request as " << displayName(role) << " (" << role << ")\n";
  }
  // The role's own name is sent, not the one shown: choosing "tarn" sends "dev-2371".
  return RequestContext{.metadata = {{"authorization", "bearer " + tokens->AccessToken}, {"SELECTEDROLE", role}}};
}

}  // namespace tesselctl::commands
