/*
 * Checks the HTTP client against real servers, proxies and mute peers on this machine, without
 * mocks. The fixture starts an HTTPS server whose routes each play one behaviour, such as a
 * redirect, an endless answer or a stalled one, and the tests compare the client's result or its
 * exact error text. Trusted roots and proxies reach the client through environment variables and
 * the time limits through configure, so these are state of the whole process that has to be put
 * back after a test. Handlers run on the server's threads and share the fixture's fields with the
 * test.
 */
#include "net/http_client.hpp"
#include "net/settings.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <gtest/gtest.h>

#include "serving_thread.hpp"
#include "silent_peer.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"
#include "tinyproxy.hpp"
#include "tls_front.hpp"

using tesselctl::testing::TempDir;

namespace {

// A real HTTPS server on loopback with a CA made for this test, trusted
// through SSL_CERT_FILE as the program's users would.
class HttpClientTest : public ::testing::Test {
 protected:
  // The order matters: the certificate has to exist before the server loads it, the routes are
  // registered before serving starts, and the port is bound first so that port_ is known when the
  // tests build their addresses.
  void SetUp() override {
    ca_ = tesselctl::testing::makeTestCa(dir_.path());
    server_ = std::make_unique<httplib::SSLServer>(ca_.certFile.c_str(), ca_.keyFile.c_str());
    server_->Get("/hello",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    server_->Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    // plainPort_ is read when the request comes, not when the route is registered, so a test can
    // start its plain server after SetUp.
    server_->Get("/downgrade", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(plainPort_) + "/hello", 307);
    });
    server_->Post("/downgrade", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(plainPort_) + "/form", 308);
    });
    server_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not here</html>", "text/html");
    });
    // 1 << 20 bytes are 1 MiB, enough to arrive in many chunks and still below the limit for
    // answers held in memory.
    server_->Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
    });
    // An answer without end (chunked, no length): the client must stop it.
    server_->Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      // The provider never calls sink.done(), so the answer ends only when a write fails because
      // the client has hung up.
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        const std::string block(64 << 10, 'x');
        return sink.write(block.data(), block.size());
      });
    });
    // Half of the body announced, then nothing more until the test ends.
    server_->Get("/half", [this](const httplib::Request&, httplib::Response& res) {
      // The library calls the provider again with the offset reached so far: at 0 it sends 500 of
      // the 1000 bytes, at 500 it blocks. The client is thus left waiting on an open connection
      // and not on a closed one.
      res.set_content_provider(1000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   const std::string half(500, 'x');
                                   return sink.write(half.data(), half.size());
                                 }
                                 std::unique_lock lock(stallMutex_);
                                 // The predicate is checked before sleeping as well, so a request
                                 // that gets here after TearDown has set the flag does not wait at
                                 // all.
                                 stallEnds_.wait(lock, [this] { return stopping_; });
                                 // Gives up the answer, since the missing 500 bytes will never be
                                 // sent.
                                 return false;
                               });
    });
    server_->Get("/to-half", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/half"); });
    // Keeps the header for the test to look at and sends the raw body back, so that a change made
    // to it on the way would show.
    server_->Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
      contentType_ = req.get_header_value("Content-Type");
      res.set_content(req.body, "text/plain");
    });
    // Redirect chains: between an address that is loopback and one that is
    // not, and the redirect statuses that change a POST or keep it.
    server_->Get("/to-remote",
                 [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(remoteUrl("/to-local")); });
    server_->Get("/to-local",
                 [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/hello")); });
    // Registers /moved-301 to /moved-308, each sending a POST on to /echo with its own status. The
    // status is captured by value because the loop variable is gone when the handler runs.
    for (const int status : {301, 302, 303, 307, 308}) {
      server_->Post("/moved-" + std::to_string(status),
                    [status](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", status); });
    }
    // Shows which method arrived and with what body: a POST of a=1 gives "POST a=1", a GET without
    // a body gives "GET " with the space at the end.
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body, "text/plain");
    };
    server_->Get("/echo", echo);
    server_->Post("/echo", echo);
    // The counter makes each address a new one, /loop, /loop?n=1, /loop?n=2 and so on, so the
    // chain can be stopped only by counting redirects.
    server_->Get("/loop", [](const httplib::Request& req, httplib::Response& res) {
      const int hop = req.has_param("n") ? std::stoi(req.get_param_value("n")) : 0;
      res.set_redirect("/loop?n=" + std::to_string(hop + 1));
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    serving_ = std::make_unique<tesselctl::testing::ServingThread<httplib::SSLServer>>(*server_);
    ::setenv("SSL_CERT_FILE", ca_.caFile.c_str(), 1);
  }
  // Wakes a handler stalled in /half before the server is stopped. httplib waits for its worker
  // threads when it stops listening, so the other order would hang the test.
  void TearDown() override {
    {
      // Changing the flag under the mutex keeps the handler from missing the wake-up between its
      // check and its sleep.
      const std::lock_guard lock(stallMutex_);
      stopping_ = true;
    }
    stallEnds_.notify_all();
    serving_.reset();
    ::unsetenv("SSL_CERT_FILE");
  }
  // Usable only after SetUp has bound the server; until then port_ is 0.
  std::string url(const std::string& path) { return "https://localhost:" + std::to_string(port_) + path; }
  // The same server by an address that is not loopback, so that a proxy serves it.
  std::string remoteUrl(const std::string& path) { return "https://0.0.0.0:" + std::to_string(port_) + path; }

  TempDir dir_;
  tesselctl::testing::TestCa ca_;
  std::unique_ptr<httplib::SSLServer> server_;
  // Declared after server_, which it serves, so that it is destroyed first.
  std::unique_ptr<tesselctl::testing::ServingThread<httplib::SSLServer>> serving_;
  int port_ = 0;
  // Stays 0 except in the test that starts a plain server, so only that test can use /downgrade.
  int plainPort_ = 0;
  std::string contentType_;
  // Guards stopping_, which the test's thread sets and a stalled handler waits for.
  std::mutex stallMutex_;
  std::condition_variable stallEnds_;
  bool stopping_ = false;
};

// Any answer from the server counts as a result, a 404 too; an error is kept for requests that
// ended without a usable answer.
TEST_F(HttpClientTest, GetsFollowsRedirectsAndReportsErrorStatuses) {
  auto hello = tesselctl::net::http::get(url("/moved"));
  ASSERT_TRUE(hello) << hello.error().text;
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "hi");

  auto missing = tesselctl::net::http::get(url("/missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "<html>not here</html>");
}

// A request that starts on https never follows a redirect to plain http, where
// a token or a download would travel in the clear; plain http follows both.
TEST_F(HttpClientTest, RedirectsNeverDowngradeToPlainHttp) {
  httplib::Server plain;
  // Declared before the serving thread below, so that it outlives the handlers that write to it.
  std::vector<std::string> reached;
  plain.Get("/hello", [&](const httplib::Request&, httplib::Response& res) {
    reached.push_back("GET");
    res.set_content("hi", "text/plain");
  });
  plain.Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
    reached.push_back("POST " + req.body);
    res.set_content("got it", "text/plain");
  });
  plain.Get("/up", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/hello")); });
  // Has to be set before the first request to /downgrade, which builds its target from it.
  plainPort_ = plain.bind_to_any_port("127.0.0.1");
  tesselctl::testing::ServingThread<httplib::Server> serving(plain);
  const std::string http = "http://127.0.0.1:" + std::to_string(plainPort_);

  auto get = tesselctl::net::http::get(url("/downgrade"));
  ASSERT_FALSE(get);
  // The address appears twice because the first hop is already the refused one: first the request
  // as made, then the redirect's source.
  EXPECT_EQ(get.error().text, "GET " + url("/downgrade") + ": refused to follow the redirect from " +
                                  url("/downgrade") + " to " + http +
                                  "/hello: a request made over https follows https redirects only");
  EXPECT_EQ(get.error().status, 0);  // the redirect is no answer
  // The redirect here is a 308, which keeps method and body, so following it would send the form's
  // token over plain http.
  auto post = tesselctl::net::http::postForm(url("/downgrade"), "refresh_token=secret");
  ASSERT_FALSE(post);
  EXPECT_NE(post.error().text.find(" to " + http + "/form: "), std::string::npos) << post.error().text;
  auto download = tesselctl::net::http::getStreaming(url("/downgrade"), [](std::span<const char>) { return true; });
  EXPECT_FALSE(download);
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(reached.empty()) << reached.front();

  auto upgraded = tesselctl::net::http::get(http + "/up");
  ASSERT_TRUE(upgraded) << upgraded.error().text;
  EXPECT_EQ(upgraded->body, "hi");
}

// Every address of a redirect chain gets the proxy chosen for it: here the
// proxy serves 0.0.0.0 and loopback goes direct.
TEST_F(HttpClientTest, EachRedirectGoesThroughTheProxyChosenForItsAddress) {
  tesselctl::testing::Tinyproxy proxy(dir_ / "proxy");
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  auto chain = tesselctl::net::http::get(url("/to-remote"));
  ASSERT_TRUE(chain) << chain.error().text;
  EXPECT_EQ(chain->body, "hi");
  auto remote = tesselctl::net::http::get(remoteUrl("/hello"));
  ASSERT_TRUE(remote) << remote.error().text;
  // Plain http is tunnelled too: the proxy never answers in the server's place.
  httplib::Server plain;
  plain.Get("/plain", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
  const int plainPort = plain.bind_to_any_port("127.0.0.1");
  tesselctl::testing::ServingThread<httplib::Server> serving(plain);
  auto tunnelled = tesselctl::net::http::get("http://0.0.0.0:" + std::to_string(plainPort) + "/plain");
  ASSERT_TRUE(tunnelled) << tunnelled.error().text;
  EXPECT_EQ(tunnelled->body, "plain");
  ::unsetenv("https_proxy");
  ::unsetenv("http_proxy");
  const std::string tunnel = "CONNECT 0.0.0.0:" + std::to_string(port_);
  EXPECT_EQ(proxy.requests(),
            (std::vector<std::string>{tunnel, tunnel, "CONNECT 0.0.0.0:" + std::to_string(plainPort)}));
}

// Redirects are followed one at a time by the client itself; they keep
// libcurl's (and browsers') ways: 301, 302 and 303 turn a POST into a GET,
// 307 and 308 keep it with its body, and the eleventh redirect is refused.
// An https proxy: TLS to the proxy (verified against the same trusted roots),
// and inside it the tunnel with the server's own TLS.
TEST_F(HttpClientTest, TunnelsThroughAnHttpsProxy) {
  tesselctl::testing::Tinyproxy proxy(dir_ / "proxy");
  // Uses the server's own certificate, which the CA in SSL_CERT_FILE has issued, so the client
  // accepts the proxy just as it accepts the server.
  tesselctl::testing::TlsFront front(ca_.certFile, ca_.keyFile, proxy.port());
  const std::string viaTls = "https://127.0.0.1:" + std::to_string(front.port());
  ::setenv("https_proxy", viaTls.c_str(), 1);
  const auto hello = tesselctl::net::http::get(remoteUrl("/hello"));
  ASSERT_TRUE(hello) << hello.error().text;
  EXPECT_EQ(hello->body, "hi");
  // The proxy behind the front sees the same CONNECT as without TLS.
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT 0.0.0.0:" + std::to_string(port_)});

  // A proxy whose certificate the trusted roots do not vouch for is refused.
  const auto strangerCa = tesselctl::testing::makeTestCa(dir_ / "stranger");
  // Leads to the same proxy and differs only in its certificate, so a refusal can come from
  // nothing but the failed verification.
  tesselctl::testing::TlsFront stranger(strangerCa.certFile, strangerCa.keyFile, proxy.port());
  const std::string strangerUrl = "https://127.0.0.1:" + std::to_string(stranger.port());
  ::setenv("https_proxy", strangerUrl.c_str(), 1);
  const auto refused = tesselctl::net::http::get(remoteUrl("/hello"));
  ::unsetenv("https_proxy");
  ASSERT_FALSE(refused);
  // Only the beginning is compared, as the rest is the reason given for the failed handshake.
  EXPECT_TRUE(refused.error().text.starts_with("GET " + remoteUrl("/hello") + ": through proxy " + strangerUrl + ": "))
      << refused.error().text;
  // Still the one request from before: the client gave up during the handshake and sent no
  // CONNECT.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(HttpClientTest, RedirectsKeepOrDropThePostAndStopAfterTen) {
  // "GET " with nothing after it shows that the body was dropped along with the method.
  const std::pair<int, const char*> cases[] = {
      {301, "GET "}, {302, "GET "}, {303, "GET "}, {307, "POST a=1"}, {308, "POST a=1"}};
  for (const auto& [status, answer] : cases) {
    auto moved = tesselctl::net::http::postForm(url("/moved-" + std::to_string(status)), "a=1");
    ASSERT_TRUE(moved) << moved.error().text;
    EXPECT_EQ(moved->body, answer) << status;
  }
  auto loop = tesselctl::net::http::get(url("/loop"));
  ASSERT_FALSE(loop);
  // The tenth redirect leads to /loop?n=10, and that page's redirect to n=11 is the eleventh,
  // which is refused.
  EXPECT_EQ(loop.error().text, "GET " + url("/loop") + ": Maximum (10) redirects followed");
  // Unlike the refused downgrade, which reports 0, this error keeps the status of the last answer,
  // the 302 that set_redirect sends by default.
  EXPECT_EQ(loop.error().status, 302);
}

TEST_F(HttpClientTest, PostsTheFormBodyAsGiven) {
  // The body holds characters that are already encoded; encoding it a second time would turn %2F
  // into %252F.
  auto answer = tesselctl::net::http::postForm(url("/form"), "a=b+c&d=%2F");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "a=b+c&d=%2F");
  EXPECT_EQ(contentType_, "application/x-www-form-urlencoded");
}

TEST_F(HttpClientTest, StreamsAndLetsTheReceiverAbort) {
  size_t received = 0;
  auto whole = tesselctl::net::http::getStreaming(url("/big"), [&](std::span<const char> chunk) {
    received += chunk.size();
    return true;
  });
  ASSERT_TRUE(whole);
  EXPECT_EQ(received, size_t{1} << 20);

  // The receiver's false stops the transfer at the first chunk. The error then has its own fixed
  // text, without the method and address that other errors begin with.
  auto aborted = tesselctl::net::http::getStreaming(url("/big"), [](std::span<const char>) { return false; });
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().text, "aborted by the receiver");
  EXPECT_EQ(aborted.error().status, 200);  // the answer it was reading
}

TEST_F(HttpClientTest, AnswersHeldInMemoryHaveALimit) {
  // This answer announces no length, so the limit has to be applied to the bytes as they arrive.
  // At 64 KiB a block, 128 blocks fill the 8 MiB and the next one goes over.
  auto endless = tesselctl::net::http::get(url("/endless"));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().text, "GET " + url("/endless") + ": the answer is larger than 8 MiB");
  EXPECT_EQ(endless.error().status, 200);
  EXPECT_TRUE(tesselctl::net::http::get(url("/big")));  // 1 MiB is fine
}

TEST_F(HttpClientTest, RefusesAServerThatTheTrustedRootsDoNotVouchFor) {
  // A second directory, so that the new CA does not overwrite the files of the one that issued the
  // server's certificate.
  TempDir other;
  auto strangerCa = tesselctl::testing::makeTestCa(other.path());
  ::setenv("SSL_CERT_FILE", strangerCa.caFile.c_str(), 1);
  auto refused = tesselctl::net::http::get(url("/hello"));
  ASSERT_FALSE(refused);
  // Looks for the method and address only; the wording of the verification error is left open.
  EXPECT_NE(refused.error().text.find("GET " + url("/hello") + ": "), std::string::npos);
}

// Short limits, so that the waits end soon; the program's are 30 and 60 s.
class HttpTimeLimitsTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    // Applies to requests made from now on in the whole process, which is why TearDown has to undo
    // it.
    tesselctl::net::configure({.connectLimit = std::chrono::seconds(1), .stallLimit = std::chrono::seconds(1)});
  }
  void TearDown() override {
    // An empty value brings the default limits back for the tests that follow.
    tesselctl::net::configure({});
    ::unsetenv("https_proxy");
    ::unsetenv("http_proxy");
    HttpClientTest::TearDown();
  }
};

// A peer that hangs at each step of a request, direct and through a proxy:
// every wait ends at its limit, saying what stalled.
TEST_F(HttpTimeLimitsTest, EveryWaitEndsAtItsLimitSayingWhatStalled) {
  tesselctl::testing::SilentPeer silent;
  tesselctl::testing::Tinyproxy proxy(dir_ / "proxy");
  // Serves both as a server and, in deadProxy, as a proxy, since a peer that says nothing can
  // stall either role.
  const std::string hung = "127.0.0.1:" + std::to_string(silent.port());
  const std::string deadProxy = "http://" + hung;
  struct Case {
    const char* what;
    std::string proxy;  // for https_proxy and http_proxy; "" for none
    std::string url;
    std::string why;
  };
  // Both limits are 1 s, so each text names 1 s and the words before it tell which wait ran out.
  const Case cases[] = {
      {"a server that takes the connection and no handshake", "", "https://" + hung + "/",
       "the TLS handshake with the server did not finish within 1 s"},
      {"a server that takes the request and never answers", "", "http://" + hung + "/",
       "the transfer stalled: nothing arrived for 1 s"},
      {"a server that stops sending midway", "", url("/half"), "the transfer stalled: nothing arrived for 1 s"},
      {"the same after a redirect, on the connection kept", "", url("/to-half"),
       "the transfer stalled: nothing arrived for 1 s"},
      {"a proxy that takes the connection and never answers", deadProxy, remoteUrl("/hello"),
       "through proxy " + deadProxy + ": the proxy did not open the tunnel within 1 s"},
      {"a server behind a proxy that stops sending midway", proxy.url(), remoteUrl("/half"),
       "through proxy " + proxy.url() + ": the transfer stalled: nothing arrived for 1 s"},
  };
  for (const Case& c : cases) {
    // Each case sets or clears both variables, so that the proxy of the case before does not carry
    // over.
    if (c.proxy.empty()) {
      ::unsetenv("https_proxy");
      ::unsetenv("http_proxy");
    } else {
      ::setenv("https_proxy", c.proxy.c_str(), 1);
      ::setenv("http_proxy", c.proxy.c_str(), 1);
    }
    std::string received;
    const auto got = tesselctl::net::http::getStreaming(c.url, [&received](std::span<const char> chunk) {
      received.append(chunk.data(), chunk.size());
      return true;
    });
    ASSERT_FALSE(got) << c.what;
    // The text names the address that was asked for, so the redirected case reports /to-half
    // although /half is what stalled.
    EXPECT_EQ(got.error().text, "GET " + c.url + ": " + c.why) << c.what;
  }
  // The two cases that use the silent peer as a server and the one that uses it as a proxy make
  // one connection each, so no request was tried again.
  EXPECT_EQ(silent.connections(), 3);
}

TEST(HttpClient, ReportsAClosedPort) {
  // Bound, then closed: nothing listens on that port now.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and the system picks a free port; getsockname below reads back which
  // one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // sin_port is in network byte order, so ntohs is needed to write the port into the address.
  auto refused = tesselctl::net::http::get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("GET http://127.0.0.1:"), std::string::npos);
  // No HTTP answer came, so there is no status to report.
  EXPECT_EQ(refused.error().status, 0);
}

}  // namespace
