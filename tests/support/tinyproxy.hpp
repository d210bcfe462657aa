// A real HTTP proxy for the tests: Debian's tinyproxy, started on a loopback
// port with a configuration file of its own (only 127.0.0.1 may use it), and
// stopped at the end of the scope. Its log tells what passed through.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server_process.hpp"

namespace tesselctl::testing {

struct TinyproxyOptions {
  // The user name and password the proxy asks for (Basic); none: it asks
  // for nothing. tinyproxy takes letters, digits, ".", "-" and "_" only.
  std::optional<std::pair<std::string, std::string>> basicAuth;
  // Tunnels to other ports are refused with 403; none: every port is open.
  std::optional<int> onlyPort;
};

class Tinyproxy {
 public:
  // Starts the proxy with its files in `dir`; throws std::runtime_error when
  // it does not start.
  explicit Tinyproxy(const std::filesystem::path& dir, const TinyproxyOptions& options = {});

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Every request the proxy was asked, as its first line less the HTTP
  // version ("CONNECT 0.0.0.0:443"), in the order they came.
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path log_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace tesselctl::testing
