/*
 * Runs an HTTPS server for tests whose one handler answers every GET from two tables of bodies,
 * one sent whole and one cut off halfway. The handler runs on the server's threads while a test
 * fills the tables and reads the request log, so one mutex guards all of that state. Destruction
 * first releases the stalled responses, then stops the server.
 */
#include "download_server.hpp"

#include <stdexcept>

#include "update_server.hpp"

namespace tesselctl::testing {

DownloadServer::DownloadServer(const TestCa& ca) : server_(ca.certFile.c_str(), ca.keyFile.c_str()) {
  docs_["/url-schema.json"] = kDefaultIndex;
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    requests_.push_back(req.path);
    // Looked up before the whole documents, so a path present in both tables stalls.
    if (const auto stalled = stalled_.find(req.path); stalled != stalled_.end()) {
      const std::string body = stalled->second;
      // The provider runs after this handler has returned and released the mutex, so it can lock
      // it again. With a 10-byte body, 10 is announced, offset 0 sends 5 bytes, and the call at
      // offset 5 waits.
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < body.size() / 2) {
                                   sink.write(body.data() + offset, body.size() / 2 - offset);
                                   return true;
                                 }
                                 std::unique_lock wait(mutex_);
                                 stallEnds_.wait(wait, [this] { return stopping_; });
                                 // Ends the response short of its announced length.
                                 return false;
                               });
      return;
    }
    const auto doc = docs_.find(req.path);
    if (doc == docs_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(doc->second, "application/octet-stream");
  });
  bindAlone(server_);
  if (!server_.bind_to_port("127.0.0.1", TESSELCTL_TEST_UPDATE_PORT)) {
    throw std::runtime_error("the download server could not listen on its port");
  }
  serving_.emplace(server_);
}

DownloadServer::~DownloadServer() {
  {
    // Set under the mutex so that a provider between testing the flag and going to sleep cannot
    // miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stallEnds_.notify_all();
}

void DownloadServer::serve(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  docs_[path] = std::move(body);
}

void DownloadServer::stall(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  stalled_[path] = std::move(body);
}

std::vector<std::string> DownloadServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tesselctl::testing
