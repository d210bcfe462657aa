// A plain HTTP server on 127.0.0.1 for the targets that reach the program's
// HTTP client: it answers every request with the document set last, its body
// cut into chunks of the sizes asked for, so that a reader is also tried
// with its input split at every place. One thread, one connection at a time;
// it lives as long as the process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tesselctl::fuzzing {

class LoopbackHttp {
 public:
  // Listens on a free port. A client started afterwards must not go through
  // a proxy, so the proxy variables are cleared here.
  LoopbackHttp() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    ::setenv("no_proxy", "*", 1);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { run(); }).detach();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  // http://127.0.0.1:<port> followed by `path`.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // The answer to the following requests: status 200 and `body`, sent with
  // its length when `chunks` is empty, else in chunked encoding, piece i
  // being chunks[i % chunks.size()] bytes long (zeros count as one).
  void serve(std::string_view body, const std::vector<std::size_t>& chunks = {}) {
    std::string response = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    if (chunks.empty()) {
      response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      response += body;
    } else {
      response += "Transfer-Encoding: chunked\r\n\r\n";
      std::size_t at = 0;
      for (std::size_t i = 0; at < body.size(); ++i) {
        const std::size_t size = std::min(std::max<std::size_t>(chunks[i % chunks.size()], 1), body.size() - at);
        char header[32];
        const int headerLength = std::snprintf(header, sizeof header, "%zx\r\n", size);
        response.append(header, static_cast<std::size_t>(headerLength));
        response += body.substr(at, size);
        response += "\r\n";
        at += size;
      }
      response += "0\r\n\r\n";
    }
    const std::lock_guard lock(mutex_);
    response_.swap(response);
  }

 private:
  void run() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        answer(connection);
        ::close(connection);
      }
    }
  }

  // Allocates nothing: the client may return before this thread is done,
  // and libFuzzer takes memory still held after a run for a leak worth a
  // slow search.
  void answer(int connection) {
    char buffer[4096];
    char last[4] = {};
    for (bool headerEnded = false; !headerEnded;) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return;
      }
      for (ssize_t i = 0; i < got; ++i) {
        std::memmove(last, last + 1, 3);
        last[3] = buffer[i];
        headerEnded = headerEnded || std::memcmp(last, "\r\n\r\n", 4) == 0;
      }
    }
    {
      const std::lock_guard lock(mutex_);
      for (std::size_t sent = 0; sent < response_.size();) {
        const ssize_t put = ::send(connection, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) {
          return;  // the client stopped reading, as a reader that has enough may
        }
        sent += static_cast<std::size_t>(put);
      }
    }
    // The client closes first, so the closed connections wait out their
    // time on its side, where loopback ports are reused at once.
    pollfd waiting{connection, POLLIN, 0};
    while (::poll(&waiting, 1, 5000) > 0 && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
  }

  int listener_ = -1;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::string response_;
};

}  // namespace tesselctl::fuzzing
