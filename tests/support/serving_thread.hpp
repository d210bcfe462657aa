// Runs a cpp-httplib server's accept loop on a thread of its own. The loop is
// known to run before the constructor returns: httplib drops a stop() that
// comes before its loop has started, and the test would then hang in join().
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace tesselctl::testing {

// Makes `server` bind its port alone. httplib's default adds SO_REUSEPORT,
// with which a second server on a fixed port would quietly share its
// connections instead of failing to listen. Call before binding.
template <typename Server>
void bindAlone(Server& server) {
  server.set_socket_options([](auto sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

template <typename Server>
class ServingThread {
 public:
  // `server` must already be bound (bind_to_port / bind_to_any_port).
  explicit ServingThread(Server& server) : server_(server), thread_([this] { server_.listen_after_bind(); }) {
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~ServingThread() {
    server_.stop();
    thread_.join();
  }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

 private:
  Server& server_;
  std::thread thread_;
};

}  // namespace tesselctl::testing
