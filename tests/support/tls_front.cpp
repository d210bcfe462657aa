/*
 * Terminates TLS on a loopback port and passes the decrypted bytes to a plain backend port, and
 * the replies back. An acceptor thread starts one relay thread per client. mutex_ guards open_ and
 * relays_ while threads run. Shutdown goes through a pipe whose byte is never read, so it stays
 * readable and wakes the acceptor and the relays waiting in poll alike.
 */
#include "tls_front.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <stdexcept>

namespace tesselctl::testing {
namespace {

SSL_CTX* ctx(void* context) { return static_cast<SSL_CTX*>(context); }

int loopbackSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// send may take only part of the data, so the loop advances until nothing is left. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would kill the test.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TlsFront::TlsFront(const std::filesystem::path& certFile, const std::filesystem::path& keyFile, int backendPort)
    : backendPort_(backendPort) {
  context_ = SSL_CTX_new(TLS_server_method());
  // The certificate goes first, so that loading the key also checks that the two match.
  if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx(context_), certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx(context_), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the TLS front could not load its certificate");
  }
  listener_ = loopbackSocket();
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the TLS front could not listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (true) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
        return;
      }
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      // Recording the descriptor and starting its relay happen under one lock; a relay that needs
      // the mutex waits for it.
      const std::lock_guard lock(mutex_);
      open_.push_back(client);
      relays_.emplace_back([this, client] { relay(client); });
    }
  });
}

// Serves one client until either side ends, an error occurs or the front is being destroyed. The
// handshake runs here, not in the acceptor, so a slow client does not hold up others.
void TlsFront::relay(int client) {
  SSL* tls = SSL_new(ctx(context_));
  // SSL_free does not close a descriptor set this way; the destructor closes the client's.
  SSL_set_fd(tls, client);
  const int backend = loopbackSocket();
  const sockaddr_in to = loopback(backendPort_);
  if (SSL_accept(tls) == 1 && ::connect(backend, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    {
      const std::lock_guard lock(mutex_);
      open_.push_back(backend);
    }
    char buffer[16384];
    bool open = true;
    while (open) {
      // Bytes TLS has decrypted already wait in its buffer, not the socket's.
      if (SSL_pending(tls) == 0) {
        pollfd fds[3] = {{client, POLLIN, 0}, {backend, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN) != 0) {
          break;
        }
        // Hang-ups and errors count as readable, so that recv reports the end and the loop stops.
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
          open = n > 0 && SSL_write(tls, buffer, static_cast<int>(n)) == n;
          continue;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
          continue;
        }
      }
      // Reached when the client's socket has something or decrypted bytes are left over. If a
      // 16384-byte read leaves some behind, the next round skips poll, which could not see them.
      const int n = SSL_read(tls, buffer, sizeof buffer);
      open = n > 0 && writeAll(backend, buffer, static_cast<std::size_t>(n));
    }
  }
  ::shutdown(backend, SHUT_RDWR);
  ::shutdown(client, SHUT_RDWR);
  SSL_free(tls);
}

TlsFront::~TlsFront() {
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // Once the acceptor has ended, relays_ no longer grows and can be walked without the lock.
  acceptor_.join();
  {
    // Released before the joins below, since a relay may still need the mutex to record its
    // backend.
    const std::lock_guard lock(mutex_);
    for (const int fd : open_) {
      ::shutdown(fd, SHUT_RDWR);  // ends a relay blocked in a read
    }
  }
  for (std::thread& relay : relays_) {
    relay.join();
  }
  // Closing waits until the relays are joined; earlier, a descriptor number could be reused while
  // a relay still used it.
  for (const int fd : open_) {
    ::close(fd);
  }
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  SSL_CTX_free(ctx(context_));
}

}  // namespace tesselctl::testing
