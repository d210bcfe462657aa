/*
 * A single thread accepts loopback connections and keeps their descriptors, so clients connect but
 * get no reply. The destructor wakes that thread through a pipe, joins it and only then closes the
 * descriptors; accepted_ needs no lock because nobody else reads it before the join.
 */
#include "silent_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tesselctl::testing {

SilentPeer::SilentPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed address asks for port 0, a free port; getsockname then overwrites addr with the one
  // the system chose.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the silent peer could not listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (true) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
        return;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          accepted_.push_back(fd);  // held open, never read, never written
          // Atomic, since the test reads the count while this thread runs.
          ++connections_;
        }
      }
    }
  });
}

SilentPeer::~SilentPeer() {
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  thread_.join();
  for (const int fd : accepted_) {
    ::close(fd);
  }
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

}  // namespace tesselctl::testing
