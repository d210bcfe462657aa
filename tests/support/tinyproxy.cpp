/*
 * Writes a configuration for a free loopback port, runs tinyproxy on it through ServerProcess and
 * later reads the requests back out of its log. The log is parsed afresh on each call to
 * requests(), so a call sees what has been logged up to then.
 */
#include "tinyproxy.hpp"

#include <fstream>
#include <sstream>

#include "file_text.hpp"
#include "loopback_port.hpp"

namespace tesselctl::testing {

Tinyproxy::Tinyproxy(const std::filesystem::path& dir, const TinyproxyOptions& options) : log_(dir / "tinyproxy.log") {
  std::filesystem::create_directories(dir);
  // The port is chosen here and not by the proxy, since it must stand in the configuration before
  // the start.
  port_ = unusedLoopbackPort();
  const std::filesystem::path config = dir / "tinyproxy.conf";
  const std::filesystem::path pidFile = dir / "tinyproxy.pid";
  {
    // The inner scope closes the stream, so the whole configuration is on disk before the proxy
    // reads it.
    std::ofstream out(config);
    out << "Port " << port_ << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 60\n"
        << "MaxClients 20\n"
        << "Allow 127.0.0.1\n"
        << "LogFile \"" << log_.string() << "\"\n"
        << "LogLevel Connect\n"
        // Written once it listens: ServerProcess waits for it.
        << "PidFile \"" << pidFile.string() << "\"\n"
        << "DisableViaHeader Yes\n";
    if (options.basicAuth) {
      out << "BasicAuth " << options.basicAuth->first << " " << options.basicAuth->second << "\n";
    }
    if (options.onlyPort) {
      out << "ConnectPort " << *options.onlyPort << "\n";
    }
  }
  // "-d" keeps tinyproxy in the foreground, so the child that ServerProcess watches and stops is
  // the proxy itself. The file waited for holds a process id, so the port comes from port_ and not
  // from process_->port().
  process_ = std::make_unique<ServerProcess>(
      "tinyproxy", std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config.string()}, dir, pidFile);
}

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> Tinyproxy::requests() const {
  // CONNECT   Dec 16 21:43:04.850 [17326]: Request (file descriptor 5): CONNECT 0.0.0.0:18765 HTTP/1.1
  std::vector<std::string> found;
  std::istringstream log(readText(log_));
  constexpr std::string_view kRequest = "): ";
  for (std::string line; std::getline(log, line);) {
    const auto at = line.find("Request (file descriptor ");
    if (at == std::string::npos) {
      continue;
    }
    std::string request = line.substr(line.find(kRequest, at) + kRequest.size());
    if (const auto version = request.rfind(" HTTP/"); version != std::string::npos) {
      request.erase(version);
    }
    found.push_back(request);
  }
  return found;
}

}  // namespace tesselctl::testing
