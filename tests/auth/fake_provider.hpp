// A fake identity provider: HTTPS on a loopback port with a CA made for the
// test (trusted through SSL_CERT_FILE), serving a realm's key-set and token
// endpoints with answers the test sets, and logging every request.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "serving_thread.hpp"

namespace httplib {
class SSLServer;
}

namespace tesselctl::testing {

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string contentType;
  std::string body;
};

class FakeProvider {
 public:
  // Starts serving; `dir` receives the CA files. Sets SSL_CERT_FILE.
  explicit FakeProvider(const std::filesystem::path& dir);
  ~FakeProvider();

  // "https://localhost:<port>", the domain as secureDomain gives it.
  std::string domain() const;

  void setKeySet(int status, std::string body);
  void setTokenAnswer(int status, std::string body);
  // The endpoint answers with a redirect (307) to `location`.
  void redirectKeySet(std::string location);
  void redirectToken(std::string location);
  // The key set comes with status 200 and a Content-Length of `announced`,
  // but the connection closes after `body`.
  void breakOffKeySet(std::string body, std::size_t announced);
  // The same for the token endpoint's answer.
  void breakOffToken(std::string body, std::size_t announced);

  std::vector<LoggedRequest> requests() const;

 private:
  struct Answer {
    int status = 404;
    std::string body;
    std::string location;       // set: a redirect there
    std::size_t announced = 0;  // above body.size(): the body breaks off
  };
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<tesselctl::testing::ServingThread<httplib::SSLServer>> serving_;
  int port_ = 0;
  mutable std::mutex mutex_;
  Answer keySet_, token_;
  std::vector<LoggedRequest> log_;
};

}  // namespace tesselctl::testing
