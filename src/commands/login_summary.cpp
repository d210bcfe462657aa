#include "login_summary.hpp"

#include <ostream>
#include <string>

#include "context.hpp"
#include "util/terminal_text.hpp"

namespace tesselctl::commands {
namespace {

std::string userName(const auth::Response& tokens) {
  if (tokens.Claims) {
    for (const char* claim : {"preferred_username", "email", "sub"}) {
      const auto it = tokens.Claims->find(claim);
      if (it != tokens.Claims->end() && it->second.asString() != nullptr && !it->second.asString()->empty()) {
        return *it->second.asString();
      }
    }
  }
  return "an unnamed user";
}

std::string roleList(const auth::Response& tokens) {
  const std::vector<std::string> roles =
      tokens.Claims ? rolesForClient(kBackendClientID, *tokens.Claims) : std::vector<std::string>{};
  if (roles.empty()) {
    return "none";
  }
  std::string out;
  for (const std::string& role : roles) {
    if (!out.empty()) {
      out += ", ";
    }
    const std::string shown = displayName(role);
    out += shown.empty() ? role : shown + " (" + role + ")";
  }
  return out;
}

std::string holdsUntil(const auth::Response& tokens) {
  json::Timestamp limit = tokens.RefreshToken.empty() ? tokens.TokenExpirationTime : tokens.RefreshExpirationTime;
  limit.nanos = 0;
  return json::formatTimestamp(limit);
}

}  // namespace

void printLoginSummary(std::ostream& out, const auth::Response& tokens) {
  using console::Lines;
  using console::terminalText;
  // The claims come from the identity provider: shown as text that cannot
  // steer the terminal.
  out << "logged in as " << terminalText(userName(tokens), Lines::One) << "\n"
      << "roles for the registry: " << terminalText(roleList(tokens), Lines::One) << "\n"
      << "the login holds until " << holdsUntil(tokens) << "\n";
}

}  // namespace tesselctl::commands
