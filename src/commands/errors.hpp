// How a run of the front end ends early. Commands throw instead of exiting so
// that destructors still run (servers stop, temporary files go); Execute
// catches, prints and turns the throw into the exit status.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>

#include "call_failure.hpp"

namespace tesselctl::commands {

// A fatal error: Execute prints the text (as console::terminalText shows
// text of several lines) and a line feed on standard output and ends with
// status 1.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

// Ends the run with `status` after the command has printed what it had to say.
class EarlyExit {
 public:
  explicit EarlyExit(int status) : status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The fatal report: does nothing for an empty text; otherwise throws
// FatalError with the text.
void check(std::string_view error);

// The fatal report of a failed registry call: throws FatalError with the
// line prettyRPCErrMsg makes of it.
[[noreturn]] void check(const CallFailure& failure);

// check() for the error side of an expected; gives the value otherwise.
template <typename T, typename Failure>
T checked(std::expected<T, Failure> result) {
  if (!result) {
    check(result.error());
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

// Turns a failed registry call into the line the user sees: the registry's
// message (after "missing authentication token: " when it says "missing
// token"), or for a registry out of reach "could not connect to the server
// at <address>: " and the connection error, which a failed TLS handshake to
// an address not ending in "443" without `insecure` replaces by the hint to
// set --insecure. Reads the options `address` and `insecure`.
std::string prettyRPCErrMsg(const CallFailure& failure);

}  // namespace tesselctl::commands
