// A local HTTPS update server: the index document, one build, its
// ".checksum" and its signed release (".release", ".release.sig"; not found
// until set), each with a chosen body and status, and a log of every
// request. Its CA is made at run time; clients trust it through caFile().
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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
  // until releaseHeld() or the server stops; then the connection closes
  // short. The stall counts as a held request (waitUntilHeld).
  void stallBuildMidway();
  // The build is announced one byte longer than it is: after the whole body
  // the connection stays open, sending nothing, until the server stops.
  void holdBuildOpen();
  // The build is announced whole, but after `sent` bytes nothing more comes
  // until endStalls() or the server stops; then the connection closes short.
  // Each request stalls on its own, so a client killed meanwhile leaves a
  // request that endStalls() ends.
  void stallBuildAfter(std::size_t sent);
  void endStalls();
  // The build is announced with its length (Content-Length), but the server
  // goes on sending `extra` bytes after it.
  void sendPastTheBuild(std::string extra);
  // The build's answer has no length and never ends: bytes of `filler`
  // (repeated) until the client goes away or the server stops.
  void sendBuildWithoutEnd();
  // The build's address answers with a redirect (307) to `location`.
  void redirectBuild(std::string location);

  // The `nth` request for `path` from now on (1: the next) waits before it
  // is answered until releaseHeld() or the server stops. Each hold, and each
  // stallBuildMidway(), starts a new round of waitUntilHeld/clientDone.
  void holdRequest(std::string path, int nth = 1);
  // Blocks until a request waits (holdRequest, stallBuildMidway) and gives
  // true; gives false once clientDone() was called before that, so a client
  // that never comes as far does not leave the test waiting.
  bool waitUntilHeld();
  void releaseHeld();
  void clientDone();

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
  // Waits at a hold until it is released or the server stops.
  void waitHere(std::unique_lock<std::mutex>& lock);
  // Waits when the request for `path` is the one asked to be held.
  void holdIfAsked(const std::string& path, std::unique_lock<std::mutex>& lock);

  bool breakBuild_ = false;
  bool stallBuild_ = false;
  bool holdBuildOpen_ = false;
  std::optional<std::size_t> stallAfter_;
  unsigned stallRound_ = 0;
  std::optional<std::string> pastTheBuild_;
  bool withoutEnd_ = false;
  std::string holdPath_;
  int holdCountdown_ = 0;
  bool holding_ = false;
  bool released_ = false;
  bool clientDone_ = false;
  bool stopping_ = false;
  std::condition_variable changed_;
  std::string buildLocation_;
  std::vector<std::string> log_;
};

// The default build path on this machine, as kDefaultIndex fills it.
std::string defaultBuildPath();

// Lower-case hex SHA-256 of `data`.
std::string sha256Hex(const std::string& data);

}  // namespace tesselctl::testing
