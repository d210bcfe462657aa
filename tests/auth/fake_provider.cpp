/*
 * Serves two endpoints over HTTPS from a stored Answer each, which the setters replace and the
 * request handlers read. The test's thread and the server's threads share these answers and the
 * log, so one mutex guards them all. A request is logged before its answer is chosen, so
 * redirected and broken-off requests are counted too.
 */
#include "fake_provider.hpp"

#include <cstdlib>

#include <httplib.h>

#include "test_ca.hpp"

namespace tesselctl::testing {

FakeProvider::FakeProvider(const std::filesystem::path& dir) {
  const TestCa ca = makeTestCa(dir);
  ::setenv("SSL_CERT_FILE", ca.caFile.c_str(), 1);
  server_ = std::make_unique<httplib::SSLServer>(ca.certFile.c_str(), ca.keyFile.c_str());
  // Makes a handler from a pointer to member, so the answer is looked up at each request and a
  // setter takes effect after the routes are registered.
  auto answer = [this](Answer FakeProvider::*which) {
    return [this, which](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      log_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
      const Answer& a = this->*which;
      // A redirect goes before a broken-off body, and that before a plain answer.
      if (!a.location.empty()) {
        res.set_redirect(a.location, 307);
      } else if (a.announced > a.body.size()) {
        // The provider below runs after this handler has returned and released the lock, so it
        // captures its own copy of the body.
        res.status = 200;
        res.set_content_provider(a.announced, "application/json",
                                 [body = a.body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // With a body of 10 bytes and 50 announced, the first call
                                   // writes all 10 at offset 0; the next comes with offset 10 and
                                   // ends the transfer.
                                   if (offset < body.size()) {
                                     sink.write(body.data() + offset, body.size() - offset);
                                     return true;
                                   }
                                   return false;  // closes the connection short of the announced length
                                 });
      } else {
        res.status = a.status;
        res.set_content(a.body, "application/json");
      }
    };
  };
  server_->Get(R"(/auth/realms/[^/]+/protocol/openid-connect/certs)", answer(&FakeProvider::keySet_));
  server_->Post(R"(/auth/realms/[^/]+/protocol/openid-connect/token)", answer(&FakeProvider::token_));
  // Bound before the serving thread starts, so domain() can name the port once the constructor is
  // done.
  port_ = server_->bind_to_any_port("127.0.0.1");
  serving_ = std::make_unique<tesselctl::testing::ServingThread<httplib::SSLServer>>(*server_);
}

FakeProvider::~FakeProvider() {
  // Ended by hand, because the mutex, answers and log are declared after serving_ and would be
  // destroyed before it while handlers might still use them.
  serving_.reset();
  ::unsetenv("SSL_CERT_FILE");
}

std::string FakeProvider::domain() const { return "https://localhost:" + std::to_string(port_); }

// Replaces the whole Answer, which also clears an earlier redirect or broken-off body.
void FakeProvider::setKeySet(int status, std::string body) {
  std::lock_guard lock(mutex_);
  keySet_ = {status, std::move(body), "", 0};
}

void FakeProvider::setTokenAnswer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  token_ = {status, std::move(body), "", 0};
}

void FakeProvider::redirectKeySet(std::string location) {
  std::lock_guard lock(mutex_);
  keySet_ = {307, "", std::move(location), 0};
}

void FakeProvider::redirectToken(std::string location) {
  std::lock_guard lock(mutex_);
  token_ = {307, "", std::move(location), 0};
}

// `announced` must exceed the body's size; otherwise the body is sent as a complete answer.
void FakeProvider::breakOffKeySet(std::string body, std::size_t announced) {
  std::lock_guard lock(mutex_);
  keySet_ = {200, std::move(body), "", announced};
}

void FakeProvider::breakOffToken(std::string body, std::size_t announced) {
  std::lock_guard lock(mutex_);
  token_ = {200, std::move(body), "", announced};
}

// Returns a copy, so the caller can read it while further requests are logged.
std::vector<LoggedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace tesselctl::testing
