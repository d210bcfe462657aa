#include "auth/callback_exchange.hpp"
#include "auth/callback_server.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "loopback_port.hpp"

using namespace tesselctl::auth;
using tesselctl::files::UniqueFd;

namespace {

// A plain TCP client on loopback, so that tests control every byte sent.
class Client {
 public:
  explicit Client(int port, int receiveBuffer = 0, LoopbackAddress address = LoopbackAddress::v4)
      : fd_(::socket(address == LoopbackAddress::v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) {
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (address == LoopbackAddress::v4) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    } else {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(static_cast<std::uint16_t>(port));
      addr.sin6_addr = in6addr_loopback;
      connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
  }
  bool connected() const { return connected_; }

  // Whether the server has closed the connection (or reset it): the next
  // read would give end of file or an error at once.
  bool closedByServer(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) {
      return false;
    }
    char c;
    return ::recv(fd_.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Sends end of file: the server has the whole input, as answerRawRequest has.
  void finishSending() { ::shutdown(fd_.get(), SHUT_WR); }

  // One answer, by its Content-Length; "" when the connection ends first.
  std::string readAnswer() {
    std::string answer;
    char c;
    while (!answer.ends_with("\r\n\r\n")) {
      if (::recv(fd_.get(), &c, 1, 0) != 1) {
        return "";
      }
      answer += c;
    }
    const auto at = answer.find("Content-Length: ");
    std::size_t left = at == std::string::npos ? 0 : std::stoul(answer.substr(at + 16));
    std::vector<char> chunk(65536);
    while (left > 0) {
      const ssize_t n = ::recv(fd_.get(), chunk.data(), std::min(left, chunk.size()), 0);
      if (n <= 0) {
        return "";
      }
      answer.append(chunk.data(), static_cast<std::size_t>(n));
      left -= static_cast<std::size_t>(n);
    }
    return answer;
  }
  void close() { fd_.reset(); }

  // Everything until the server closes (or resets) the connection.
  std::string readAll() {
    std::string all;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return all;
      }
      all.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  UniqueFd fd_;
  bool connected_ = false;
};

std::string roundTrip(int port, std::string_view request) {
  Client client(port);
  client.send(request);
  client.finishSending();
  return client.readAll();
}

// Whether a bind sets SO_REUSEADDR, as every real listener does: then
// connections of the port that linger in TIME_WAIT do not hinder it.
enum class AddressReuse { off, on };

// A socket bound to `port` on one loopback address (IPv6 only for ::1), or
// an invalid one when the port is taken there. `listen` makes it a listener
// that holds the port as another program's server would.
UniqueFd bindLoopback(LoopbackAddress address, int port, bool listen = false, AddressReuse reuse = AddressReuse::off) {
  UniqueFd fd(::socket(address == LoopbackAddress::v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (reuse == AddressReuse::on) {
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  int bound = -1;
  if (address == LoopbackAddress::v4) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (bound != 0 || (listen && ::listen(fd.get(), 16) != 0)) {
    return UniqueFd();
  }
  return fd;
}

// Whether a new listener could bind `port` on both addresses, as the login's
// own does.
bool portIsFree(int port) {
  return bindLoopback(LoopbackAddress::v4, port, false, AddressReuse::on).valid() &&
         bindLoopback(LoopbackAddress::v6, port, false, AddressReuse::on).valid();
}

// The process's resident memory (VmRSS), in bytes.
std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      return std::stoul(line.substr(6)) * 1024;
    }
  }
  return 0;
}

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// Serves on a port of the system's choosing; every request is recorded and
// answered by `answer`.
class CallbackServerTest : public ::testing::Test {
 protected:
  void start() {
    auto listener = listenerForFirstFreePort(std::vector<int>{0});
    ASSERT_TRUE(listener) << listener.error();
    port_ = listener->port();
    server_ = std::make_unique<CallbackServer>(std::move(*listener), handler(), nullptr);
  }
  RequestHandler handler() {
    return [this](const HttpRequest& request) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(request);
      }
      seenChanged_.notify_all();
      return answer(request);
    };
  }
  std::vector<HttpRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void waitUntilSeen(std::size_t n) {
    std::unique_lock lock(mutex_);
    seenChanged_.wait(lock, [&] { return seen_.size() >= n; });
  }

  std::function<HttpAnswer(const HttpRequest&)> answer = [](const HttpRequest& r) {
    return HttpAnswer{200, "text/plain", "seen " + r.path};
  };
  int port_ = 0;
  std::unique_ptr<CallbackServer> server_;

 private:
  std::mutex mutex_;
  std::condition_variable seenChanged_;
  std::vector<HttpRequest> seen_;
};

TEST(LoopbackListener, TakesTheFirstPortThatCanBeBound) {
  auto taken = listenerForFirstFreePort(std::vector<int>{0});
  ASSERT_TRUE(taken) << taken.error();
  // A port that was free a moment ago; nothing else on this host binds it.
  int freePort = 0;
  {
    auto probe = listenerForFirstFreePort(std::vector<int>{0});
    ASSERT_TRUE(probe) << probe.error();
    freePort = probe->port();
  }
  auto second = listenerForFirstFreePort(std::vector<int>{taken->port(), 70000, freePort});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->port(), freePort);
  EXPECT_FALSE(second->release().empty());
}

// The browser may reach "localhost" on either address: a port is ours only
// when it is ours on both, and a server answers on both.
TEST(LoopbackListener, HoldsThePortOnBothLoopbackAddresses) {
  if (!tesselctl::testing::hasIPv6Loopback()) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto listener = listenerForFirstFreePort(std::vector<int>{0});
  ASSERT_TRUE(listener) << listener.error();
  const int port = listener->port();
  EXPECT_FALSE(bindLoopback(LoopbackAddress::v4, port).valid());
  EXPECT_FALSE(bindLoopback(LoopbackAddress::v6, port).valid());

  CallbackServer server(
      std::move(*listener),
      [](const HttpRequest& r) {
        return HttpAnswer{200, "", r.path};
      },
      nullptr);
  for (const LoopbackAddress address : {LoopbackAddress::v4, LoopbackAddress::v6}) {
    Client client(port, 0, address);
    ASSERT_TRUE(client.connected());
    client.send("GET /on-both HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(client.readAnswer().ends_with("\r\n\r\n/on-both"));
  }
}

TEST(LoopbackListener, APortTakenOnTheIPv6AddressAloneIsTaken) {
  if (!tesselctl::testing::hasIPv6Loopback()) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  // Another program's listener on [::1] only, at a port free on 127.0.0.1.
  int port = 0;
  UniqueFd other;
  for (int attempt = 0; attempt < 20 && !other.valid(); ++attempt) {
    auto probe = listenerForFirstFreePort(std::vector<int>{0});
    ASSERT_TRUE(probe) << probe.error();
    port = probe->port();
    probe = std::unexpected(std::string());
    other = bindLoopback(LoopbackAddress::v6, port, true);
  }
  ASSERT_TRUE(other.valid());
  const std::string taken = "listen tcp [::1]:" + std::to_string(port) + ": bind: address already in use";
  auto refused = listenerForFirstFreePort(std::vector<int>{port});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), taken);
  // The IPv4 side was given up again at once.
  EXPECT_TRUE(bindLoopback(LoopbackAddress::v4, port).valid());

  auto next = listenerForFirstFreePort(std::vector<int>{port, 0});
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(next->port(), port);
}

TEST(LoopbackListener, ReportsTheLastAttemptsError) {
  auto a = listenerForFirstFreePort(std::vector<int>{0});
  auto b = listenerForFirstFreePort(std::vector<int>{0});
  ASSERT_TRUE(a && b);
  const std::string bPort = std::to_string(b->port());

  const struct {
    std::vector<int> ports;
    std::string error;
  } cases[] = {
      {{}, "no port provided"},
      {{a->port(), b->port()}, "listen tcp 127.0.0.1:" + bPort + ": bind: address already in use"},
      {{b->port(), 65536}, "listen tcp 127.0.0.1:65536: invalid port"},
      {{-1}, "listen tcp 127.0.0.1:-1: invalid port"},
  };
  for (const auto& c : cases) {
    auto r = listenerForFirstFreePort(c.ports);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(CallbackServerTest, HandsEachRequestOfAConnectionToTheHandler) {
  answer = [](const HttpRequest& r) -> HttpAnswer {
    if (r.method == "POST") {
      return {201, "", "got " + r.body};
    }
    return {302, "text/html", "<p>" + r.path + "</p>"};
  };
  start();
  // Four requests on one connection, sent before any answer is read.
  const std::string answers = roundTrip(port_,
                                        "GET /callback?code=a%20b&state=s#frag HTTP/1.1\r\n"
                                        "Host: localhost\r\nReferer: https://login.example/realms/x\r\n\r\n"
                                        "POST /token HTTP/1.1\r\nHost: localhost\r\nContent-Length: 7\r\n\r\n"
                                        "a=1&b=2"
                                        "FROB / HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                        "HEAD /head HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(answers,
            "HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nContent-Length: 16\r\n\r\n<p>/callback</p>"
            "HTTP/1.1 201 Created\r\nContent-Length: 11\r\n\r\ngot a=1&b=2"
            "HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nContent-Length: 8\r\n\r\n<p>/</p>"
            // HEAD: the length of the body that is left out.
            "HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nContent-Length: 12\r\n\r\n");

  const auto requests = seen();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/callback?code=a%20b&state=s#frag");
  EXPECT_EQ(requests[0].path, "/callback");
  EXPECT_EQ(requests[0].referer, "https://login.example/realms/x");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/token");
  EXPECT_EQ(requests[1].referer, std::nullopt);
  EXPECT_EQ(requests[1].body, "a=1&b=2");
  EXPECT_EQ(requests[2].method, "FROB");

  // answerRawRequest writes the same bytes for the first of them.
  EXPECT_EQ(answerRawRequest("GET /x?y HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", handler()),
            roundTrip(port_, "GET /x?y HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
}

// Each input goes to the server and to answerRawRequest: the answers must be
// the same bytes, and none of these requests may reach the handler.
TEST_F(CallbackServerTest, RefusesRequestsBeyondItsLimitsWithoutTheHandler) {
  start();
  const std::string head = "POST /p HTTP/1.1\r\nHost: h\r\n";
  std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 17; ++i) {
    chunked += "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
  }
  const struct {
    std::string name, input, answerStart;
  } cases[] = {
      {"long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 "},
      {"long header", "GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\n", "HTTP/1.1 431 "},
      {"announced body", head + "Content-Length: 1048577\r\n\r\n", "HTTP/1.1 413 "},
      {"chunked body", chunked + "0\r\n\r\n", "HTTP/1.1 413 "},
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 hello\r\n\r\n", "HTTP/1.1 400 "},
      {"bad version", "GET / HTTP/9.x\r\n\r\n", "HTTP/1.1 400 "},
      {"two lengths", head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 "},
      {"bad chunk", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 "},
      {"truncated body", head + "Content-Length: 10\r\n\r\nabc", ""},
      {"truncated header", "GET / HTTP/1.1\r\nHost: h", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = answerRawRequest(c.input, handler());
    const std::string served = roundTrip(port_, c.input);
    EXPECT_EQ(served, raw);
    EXPECT_TRUE(served.starts_with(c.answerStart)) << served.substr(0, 40);
    if (!c.answerStart.empty()) {
      EXPECT_NE(served.find("Connection: close\r\n"), std::string::npos);
    }
  }
  EXPECT_TRUE(seen().empty());

  // At the limits themselves the request is taken.
  const std::string atLimit = head + "Content-Length: 1048576\r\n\r\n" + std::string(1048576, 'x');
  EXPECT_TRUE(roundTrip(port_, atLimit).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(CallbackServerTest, HandlerMistakesBecomeServerErrors) {
  answer = [](const HttpRequest& r) -> HttpAnswer {
    if (r.path == "/throw") {
      throw std::runtime_error("handler failed");
    }
    if (r.path == "/status") {
      return {1000, "", "x"};
    }
    return {200, "text/plain\r\nSet-Cookie: x=1", "x"};
  };
  for (const char* path : {"/throw", "/status", "/header"}) {
    const std::string written = answerRawRequest("GET " + std::string(path) + " HTTP/1.1\r\n\r\n", handler());
    EXPECT_TRUE(written.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << written;
    EXPECT_EQ(written.find("Set-Cookie"), std::string::npos);
  }
}

TEST_F(CallbackServerTest, StopClosesWaitingConnectionsAndFinishesBegunAnswers) {
  const std::size_t threadsBefore = threadCount();
  constexpr std::size_t kBigBody = 8 << 20;
  answer = [](const HttpRequest& r) {
    return HttpAnswer{200, "application/octet-stream", std::string(r.path == "/big" ? kBigBody : 2, 'z')};
  };
  start();

  // Answers too big for the socket buffers of clients that do not read yet:
  // they are still being written when stop() comes.
  std::vector<std::unique_ptr<Client>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<Client>(port_, 4096));
    readers.back()->send("GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  }
  waitUntilSeen(readers.size());

  std::vector<std::unique_ptr<Client>> waiting;
  for (std::size_t i = 0; i + readers.size() < kConnectionLimit; ++i) {
    waiting.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(waiting.back()->connected());
    if (i % 3 == 1) {
      waiting.back()->send("GET /half HTTP/1.1\r\nHost: h\r\nX-");
    } else if (i % 3 == 2) {
      waiting.back()->send("POST /part HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789");
    }
  }

  auto stopped = std::async(std::launch::async, [&] { return server_->stop(); });
  for (auto& reader : readers) {
    const std::string all = reader->readAnswer();
    ASSERT_GT(all.size(), kBigBody);
    EXPECT_EQ(all.substr(all.size() - kBigBody), std::string(kBigBody, 'z'));
    reader->close();  // as a client does after "Connection: close"
  }
  const auto result = stopped.get();
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(server_->serveError(), std::nullopt);
  EXPECT_TRUE(server_->stop());  // again: nothing left to do

  for (auto& client : waiting) {
    EXPECT_EQ(client->readAll(), "");  // closed, without an answer
  }
  EXPECT_EQ(seen().size(), readers.size());
  // The port can be listened on again at once.
  EXPECT_TRUE(portIsFree(port_));
  // The joined thread may linger in /proc for a moment after join().
  while (threadCount() != threadsBefore) {
    ASSERT_GT(threadCount(), threadsBefore);
    std::this_thread::yield();
  }
}

// shutdown(2) on a listening socket makes accept fail with EINVAL, an error
// that no retry mends: serving ends on both addresses.
TEST_F(CallbackServerTest, AcceptFailureEndsServingAndIsKept) {
  auto listener = listenerForFirstFreePort(std::vector<int>{0});
  ASSERT_TRUE(listener) << listener.error();
  const int port = listener->port();
  std::vector<ListeningSocket> sockets = listener->release();
  ASSERT_EQ(sockets.size(), tesselctl::testing::hasIPv6Loopback() ? 2u : 1u);
  ASSERT_EQ(sockets[0].address, LoopbackAddress::v4);
  const bool both = sockets.size() == 2;
  const int listening = sockets[0].socket.get();

  std::promise<std::pair<std::string, std::thread::id>> reported;
  std::atomic<int> reports = 0;
  CallbackServer server(LoopbackListener(std::move(sockets), port), handler(), [&](const std::string& error) {
    if (reports++ == 0) {
      reported.set_value({error, std::this_thread::get_id()});
    }
  });
  ASSERT_EQ(::shutdown(listening, SHUT_RDWR), 0);
  const auto [error, thread] = reported.get_future().get();
  const std::string expected = "accept tcp 127.0.0.1:" + std::to_string(port) + ": invalid argument";
  EXPECT_EQ(error, expected);
  EXPECT_NE(thread, std::this_thread::get_id());
  // A connection on the other address is no longer served either.
  if (both) {
    Client late(port, 0, LoopbackAddress::v6);
    late.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  }

  EXPECT_TRUE(server.stop());
  EXPECT_EQ(server.serveError(), expected);
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(listenerForFirstFreePort(std::vector<int>{port}));
}

// A flood of connections holds at most kConnectionLimit of them open; once
// they have waited a second, a new client's request still gets through.
TEST_F(CallbackServerTest, AFloodOfConnectionsIsBoundedAndANewRequestStillGetsThrough) {
  start();
  const std::size_t memoryBefore = residentBytes();
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 1000; ++i) {
    flood.push_back(std::make_unique<Client>(port_));
    if (i % 2 == 1) {
      flood.back()->send("POST /callback HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n01");
    }
  }
  // Until the server has taken them all, those still queued count as open.
  const auto openNow = [&] {
    std::size_t open = 0;
    for (auto& client : flood) {
      open += client->closedByServer() ? 0 : 1;
    }
    return open;
  };
  std::size_t open = openNow();
  for (int i = 0; i < 500 && open > kConnectionLimit; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    open = openNow();
  }
  EXPECT_EQ(open, kConnectionLimit);
  EXPECT_TRUE(seen().empty());
  const std::size_t grown = residentBytes() - std::min(residentBytes(), memoryBefore);
  EXPECT_LT(grown, std::size_t{64} << 20);

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Client browser(port_);
  browser.send("POST /callback HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_TRUE(browser.readAnswer().starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].body, "{}");
  // It took the place of one connection of the flood.
  EXPECT_EQ(openNow(), kConnectionLimit - 1);
}

}  // namespace
