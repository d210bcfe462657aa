// A peer on loopback that accepts every connection and never answers: a
// proxy or server that has hung. The connections stay open until the peer
// goes out of scope.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace tesselctl::testing {

class SilentPeer {
 public:
  // Listens on 127.0.0.1 at a free port; throws std::runtime_error when it cannot.
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  int port() const { return port_; }
  // How many connections it has accepted so far.
  int connections() const { return connections_.load(); }

 private:
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that ends the accepting thread
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::vector<int> accepted_;
  std::thread thread_;
};

}  // namespace tesselctl::testing
