// How a run of the front end ends early. Commands throw instead of exiting so
// that destructors still run (servers stop, temporary files go); Execute
// catches, prints and turns the throw into the exit status.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>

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
// FatalError with the text, rewritten by prettyRPCErrMsg when it begins with
// "rpc error".
void check(std::string_view error);

// check() for the error side of an expected; gives the value otherwise.
template <typename T>
T checked(std::expected<T, std::string> result) {
  if (!result) {
    check(result.error());
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

// Turns the text of a failed registry call into the line the user sees,
// the registry's words as console::serverMessage shows them. Reads the
// options `address` and `insecure`.
std::string prettyRPCErrMsg(std::string_view msg);

}  // namespace tesselctl::commands
