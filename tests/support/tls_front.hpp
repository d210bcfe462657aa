// TLS on a loopback port in front of a plain TCP service on loopback: with
// tinyproxy behind it, an https proxy (TLS to the proxy). Each connection's
// TLS is ended here with the given certificate and its bytes relayed to the
// service and back, until either side closes or the front goes out of scope.
#pragma once

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace tesselctl::testing {

class TlsFront {
 public:
  // Listens on 127.0.0.1 at a free port, relaying to 127.0.0.1:`backendPort`;
  // throws std::runtime_error when it cannot.
  TlsFront(const std::filesystem::path& certFile, const std::filesystem::path& keyFile, int backendPort);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  int port() const { return port_; }

 private:
  void relay(int client);

  void* context_ = nullptr;  // SSL_CTX
  int backendPort_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // readable once the front stops
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> open_;  // the connections' sockets, shut down when the front stops
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace tesselctl::testing
