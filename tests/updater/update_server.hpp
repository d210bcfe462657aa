// A local HTTPS update server: the index document, one build, its
// ".checksum" and its signed release (".release", ".release.sig"; not found
// until set), each with a chosen body and status, and a log of every
// request. Its CA is made at run time; clients trust it through caFile().
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_ca.hpp"
#include "serving_thread.hpp"

namespace httplib {
class SSLServer;
}

namespace tesselctl::testing {

// The index the server publishes by default: the build of `name` for this
// machine, under /builds/.
inline constexpr const char* kDefaultIndex = R"({"url": "/builds/%s/%s-%s", "vars": ["name", "OS", "ARCH"]})";

class UpdateServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port); the CA lands in `dir`.
  UpdateServer(const std::filesystem::path& dir, int port = 0);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Content served from now on. The build path is the one kDefaultIndex
  // gives for "tesselctl" on this machine.
  void setIndex(std::string body, int status = 200);
  void setBuild(std::string body, int status = 200);
  void setChecksum(std::string body, int status = 200);
  void setStatement(std::string body, int status = 200);
  void setSignature(std::string body, int status = 200);
  // The build is announced whole but the connection closes halfway through.
  void breakBuildMidway();
  // The build is announced whole, but after half of it nothing more comes
  // until the server stops.
  void stallBuildMidway();
  // The build's address answers with a redirect (307) to `location`.
  void redirectBuild(std::string location);

  std::string base() const;      // https://localhost:<port>
  std::string indexUrl() const;  // base() + "/url-schema.json"
  std::string buildUrl() const;  // base() + the default build path
  const std::filesystem::path& caFile() const { return ca_.caFile; }

  std::vector<std::string> requests() const;  // paths, in arrival order

 private:
  struct Doc {
    std::string body;
    int status = 200;
  };

  TestCa ca_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<tesselctl::testing::ServingThread<httplib::SSLServer>> serving_;
  int port_ = 0;
  mutable std::mutex mutex_;
  Doc index_, build_, checksum_;
  Doc statement_{"", 404}, signature_{"", 404};
  bool breakBuild_ = false;
  bool stallBuild_ = false;
  bool stopping_ = false;
  std::condition_variable stallEnds_;
  std::string buildLocation_;
  std::vector<std::string> log_;
};

// The default build path on this machine, as kDefaultIndex fills it.
std::string defaultBuildPath();

// Lower-case hex SHA-256 of `data`.
std::string sha256Hex(const std::string& data);

}  // namespace tesselctl::testing
