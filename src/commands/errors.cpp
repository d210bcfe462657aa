#include "errors.hpp"

#include "options.hpp"
#include "util/terminal_text.hpp"

namespace tesselctl::commands {

void check(std::string_view error) {
  if (error.empty()) {
    return;
  }
  if (error.starts_with("rpc error")) {
    throw FatalError(prettyRPCErrMsg(error));
  }
  throw FatalError(std::string(error));
}

std::string prettyRPCErrMsg(std::string_view msg) {
  constexpr std::string_view kDesc = "desc = ";
  // The message is the registry's: shown as text, its lines indented.
  const std::string shown = console::serverMessage(msg);
  std::string s = shown;
  if (const auto at = shown.find(kDesc); at != std::string::npos) {
    s = shown.substr(at + kDesc.size());
  }
  if (s.find("connection error") == std::string::npos) {
    if (s.find("missing token") != std::string::npos) {
      return "missing authentication token: " + s;
    }
    return s;
  }
  const Options& opts = options();
  if (s.find("tls") != std::string::npos && !opts.address.ends_with("443") && !opts.insecure) {
    s = "you did not use port 443 with tls checks enabled: consider setting the --insecure flag";
  }
  return "could not connect to the server at " + opts.address + ": " + s;
}

Options& options() {
  static Options values;
  return values;
}

}  // namespace tesselctl::commands
