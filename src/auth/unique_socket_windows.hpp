// The Windows listening socket of loopback_listener.hpp.
#pragma once

#include <cstdint>

namespace tesselctl::auth {

// A Winsock socket that is closed on every way out. The SOCKET is kept as its
// integer value, so that this header needs no Winsock header.
class UniqueSocket {
 public:
  static constexpr std::uintptr_t kInvalid = ~std::uintptr_t{0};  // INVALID_SOCKET

  explicit UniqueSocket(std::uintptr_t socket = kInvalid) : socket_(socket) {}
  ~UniqueSocket() { reset(); }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }

  std::uintptr_t get() const { return socket_; }
  bool valid() const { return socket_ != kInvalid; }
  // Hands the socket over to the caller, who then closes it.
  std::uintptr_t release() {
    const std::uintptr_t socket = socket_;
    socket_ = kInvalid;
    return socket;
  }
  void reset(std::uintptr_t socket = kInvalid);

 private:
  std::uintptr_t socket_;
};

}  // namespace tesselctl::auth
