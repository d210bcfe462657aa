#include "fake_provider.hpp"

#include <cstdlib>

#include <httplib.h>

#include "test_ca.hpp"

namespace tesselctl::testing {

FakeProvider::FakeProvider(const std::filesystem::path& dir) {
  const TestCa ca = makeTestCa(dir);
  ::setenv("SSL_CERT_FILE", ca.caFile.c_str(), 1);
  server_ = std::make_unique<httplib::SSLServer>(ca.certFile.c_str(), ca.keyFile.c_str());
  auto answer = [this](Answer FakeProvider::*which) {
    return [this, which](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      log_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
      res.status = (this->*which).status;
      res.set_content((this->*which).body, "application/json");
    };
  };
  server_->Get(R"(/auth/realms/[^/]+/protocol/openid-connect/certs)", answer(&FakeProvider::keySet_));
  server_->Post(R"(/auth/realms/[^/]+/protocol/openid-connect/token)", answer(&FakeProvider::token_));
  port_ = server_->bind_to_any_port("127.0.0.1");
  serving_ = std::make_unique<tesselctl::testing::ServingThread<httplib::SSLServer>>(*server_);
}

FakeProvider::~FakeProvider() {
  serving_.reset();
  ::unsetenv("SSL_CERT_FILE");
}

std::string FakeProvider::domain() const { return "https://localhost:" + std::to_string(port_); }

void FakeProvider::setKeySet(int status, std::string body) {
  std::lock_guard lock(mutex_);
  keySet_ = {status, std::move(body)};
}

void FakeProvider::setTokenAnswer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  token_ = {status, std::move(body)};
}

std::vector<LoggedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace tesselctl::testing
