#include "call_failure.hpp"

#include <array>
#include <string_view>

#include "cli/quote.hpp"

namespace tesselctl::commands {

namespace {

constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

}  // namespace

std::string statusCodeName(int code) {
  if (code >= 0 && static_cast<std::size_t>(code) < kCodeNames.size()) {
    return std::string(kCodeNames[static_cast<std::size_t>(code)]);
  }
  return "Code(" + std::to_string(code) + ")";
}

std::string CallFailure::desc() const {
  return unreachable() ? "connection error: desc = " + cli::quoted(message) : message;
}

std::string CallFailure::text() const { return "rpc error: code = " + statusCodeName(code) + " desc = " + desc(); }

}  // namespace tesselctl::commands
