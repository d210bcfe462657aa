/*
 * Throws failures as FatalError, wording a failed registry call by whether the registry was
 * reached, and holds the one Options object which that wording reads.
 */
#include "errors.hpp"

#include "options.hpp"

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
    // The registry's own words for a call without a bearer token.
    if (failure.message.find("missing token") != std::string::npos) {
      return "missing authentication token: " + failure.message;
    }
    return failure.message;
  }
  const Options& opts = options();
  // Compares only the ending of the address, so one ending in ":8443" also gets the plain
  // connection error below.
  if (failure.where == CallFailure::Where::Tls && !opts.address.ends_with("443") && !opts.insecure) {
    return "could not connect to the server at " + opts.address +
           ": you did not use port 443 with tls checks enabled: consider setting the --insecure flag";
  }
  return "could not connect to the server at " + opts.address + ": " + failure.desc();
}

Options& options() {
  // Built on the first call, then shared: a change made through the returned reference shows in
  // later messages.
  static Options values;
  return values;
}

}  // namespace tesselctl::commands
