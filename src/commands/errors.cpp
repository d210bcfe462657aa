#include "errors.hpp"

#include "options.hpp"
#include "util/terminal_text.hpp"

namespace tesselctl::commands {

void check(std::string_view error) {
  if (error.empty()) {
    return;
  }
  throw FatalError(std::string(error));
}

void check(const CallFailure& failure) { throw FatalError(prettyRPCErrMsg(failure)); }

std::string prettyRPCErrMsg(const CallFailure& failure) {
  if (!failure.unreachable()) {
    // The message is the registry's: shown as text, its lines indented.
    const std::string shown = console::serverMessage(failure.message);
    // The registry's own words for a call without a bearer token.
    if (shown.find("missing token") != std::string::npos) {
      return "missing authentication token: " + shown;
    }
    return shown;
  }
  const Options& opts = options();
  if (failure.where == CallFailure::Where::Tls && !opts.address.ends_with("443") && !opts.insecure) {
    return "could not connect to the server at " + opts.address +
           ": you did not use port 443 with tls checks enabled: consider setting the --insecure flag";
  }
  return "could not connect to the server at " + opts.address + ": " + console::serverMessage(failure.desc());
}

Options& options() {
  static Options values;
  return values;
}

}  // namespace tesselctl::commands
