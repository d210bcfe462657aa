// The download server of the Windows program's tests, on the test build's
// fixed update port (127.0.0.1:TESSELCTL_TEST_UPDATE_PORT): the documents
// given to serve() (the index from the start), 404 for anything else, and a
// log of the paths asked for.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "serving_thread.hpp"
#include "test_ca.hpp"

namespace tesselctl::testing {

class DownloadServer {
 public:
  // Serves with the certificate of `ca`; throws when the port is taken.
  explicit DownloadServer(const TestCa& ca);
  ~DownloadServer();
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  void serve(const std::string& path, std::string body);
  // `path` announces `body` whole, sends its first half, then nothing more
  // until the server stops.
  void stall(const std::string& path, std::string body);
  std::vector<std::string> requests() const;  // paths, in arrival order

 private:
  httplib::SSLServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> docs_;
  std::map<std::string, std::string> stalled_;
  std::vector<std::string> requests_;
  bool stopping_ = false;
  std::condition_variable stallEnds_;
  std::optional<ServingThread<httplib::SSLServer>> serving_;  // declared last: stops first
};

}  // namespace tesselctl::testing
