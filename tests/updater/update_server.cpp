/*
 * Runs an HTTPS server on the loopback address that hands out an index, a build and the checksum,
 * statement and signature beside it, and can be told to misbehave in chosen ways. Setters called
 * from the test's thread change the documents and the modes, while handlers on the server's
 * threads read them at request time; one mutex guards both sides. One condition variable carries
 * every hold, stall and shutdown between the two. A mode for the build has to be chosen after
 * setBuild, which clears them all.
 */
#include "update_server.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <httplib.h>
#include <openssl/evp.h>

namespace tesselctl::testing {
namespace {

std::string osWord() { return "linux"; }

std::string archWord() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

}  // namespace

std::string defaultBuildPath() { return "/builds/tesselctl/" + osWord() + "-" + archWord(); }

// Writes two lowercase digits per digest byte, high half first, so a byte of 0x0a becomes "0a" and
// the text is 64 characters long.
std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

UpdateServer::UpdateServer(const std::filesystem::path& dir, int port) : ca_(makeTestCa(dir)) {
  index_.body = kDefaultIndex;
  server_ = std::make_unique<httplib::SSLServer>(ca_.certFile.c_str(), ca_.keyFile.c_str());
  // Takes a pointer to the member instead of its value, so each request gets the document as it
  // stands then, not as it stood at registration.
  const auto serve = [this](Doc UpdateServer::*which) {
    return [this, which](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      log_.push_back(req.path);
      // The hold comes before the status and body are read: a document replaced during the hold is
      // the one that gets served.
      holdIfAsked(req.path, lock);
      res.status = (this->*which).status;
      res.set_content((this->*which).body, "application/octet-stream");
    };
  };
  server_->Get("/url-schema.json", serve(&UpdateServer::index_));
  server_->Get(defaultBuildPath() + ".checksum", serve(&UpdateServer::checksum_));
  server_->Get(defaultBuildPath() + ".release", serve(&UpdateServer::statement_));
  server_->Get(defaultBuildPath() + ".release.sig", serve(&UpdateServer::signature_));
  server_->Get(defaultBuildPath(), [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    log_.push_back(req.path);
    holdIfAsked(req.path, lock);
    // The first mode that applies wins, in the order of these checks: redirect, held open, stalled
    // after a count, sent past its length, without end, then broken or stalled midway.
    if (!buildLocation_.empty()) {
      res.set_redirect(buildLocation_, 307);
      return;
    }
    res.status = build_.status;
    // The providers below run after this handler has returned and given up the lock, so they own a
    // copy that a later setBuild cannot change under them.
    const std::string body = build_.body;
    if (holdBuildOpen_) {
      // Announces one byte more than the body has, so a client that has read all of it still waits
      // for the last one until the server stops.
      res.set_content_provider(body.size() + 1, "application/octet-stream",
                               [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < body.size()) {
                                   sink.write(body.data() + offset, body.size() - offset);
                                   return true;
                                 }
                                 std::unique_lock wait(mutex_);
                                 changed_.wait(wait, [this] { return stopping_; });
                                 return false;
                               });
      return;
    }
    if (stallAfter_) {
      const std::size_t sent = std::min(*stallAfter_, body.size());
      // The round at the time of the request tells stalls apart: endStalls raises the number and
      // ends those already begun, while a request that comes later takes the new number and stalls
      // again.
      const unsigned round = stallRound_;
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body, sent, round](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < sent) {
                                   sink.write(body.data() + offset, sent - offset);
                                   return true;
                                 }
                                 std::unique_lock wait(mutex_);
                                 changed_.wait(wait, [this, round] { return stallRound_ != round || stopping_; });
                                 return false;
                               });
      return;
    }
    if (pastTheBuild_) {
      // httplib writes what the provider gives, whatever length it announced.
      const std::string all = body + *pastTheBuild_;
      res.set_content_provider(body.size(), "application/octet-stream",
                               [all](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(all.data(), all.size());
                                 }
                                 return true;
                               });
      return;
    }
    if (withoutEnd_) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        static const std::string kPiece(64 * 1024, 'x');
        {
          // The lock covers only the look at stopping_, so a write that blocks on a slow client
          // does not keep the other handlers and setters waiting.
          std::lock_guard stopped(mutex_);
          if (stopping_) {
            return false;
          }
        }
        return sink.write(kPiece.data(), kPiece.size());
      });
      return;
    }
    if (!breakBuild_ && !stallBuild_) {
      res.set_content(body, "application/octet-stream");
      return;
    }
    const bool stall = stallBuild_;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [this, body, stall](size_t offset, size_t, httplib::DataSink& sink) {
                               // An 11-byte body sends bytes 0 to 4 on the first call; the next
                               // starts at offset 5 and ends the transfer. A stall ends the same
                               // way once released, so a build stalled here never arrives whole.
                               if (offset >= body.size() / 2) {
                                 if (stall) {
                                   std::unique_lock wait(mutex_);
                                   waitHere(wait);
                                 }
                                 return false;  // drops the connection short of the announced length
                               }
                               sink.write(body.data() + offset, body.size() / 2 - offset);
                               return true;
                             });
  });
  server_->set_error_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    // The registered handlers log their own paths, even when they answer with an error status, so
    // logging those here would count them twice.
    if (req.path != defaultBuildPath() && req.path != "/url-schema.json" &&
        req.path != defaultBuildPath() + ".checksum" && req.path != defaultBuildPath() + ".release" &&
        req.path != defaultBuildPath() + ".release.sig") {
      log_.push_back(req.path);
    }
  });
  tesselctl::testing::bindAlone(*server_);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  // Catches both a failed search for a free port and a fixed port that was not bound, in which
  // case port_ was not assigned.
  if (port_ <= 0) {
    throw std::runtime_error("the update server could not listen on port " + std::to_string(port));
  }
  // Serving starts last, when the handlers are registered and the port is known.
  serving_ = std::make_unique<tesselctl::testing::ServingThread<httplib::SSLServer>>(*server_);
}

UpdateServer::~UpdateServer() {
  {
    // Waiting handlers must see stopping_ and wake before the server is taken down, or they would
    // sit in their waits during it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  serving_.reset();
}

// The caller holds the lock; the wait gives it up, so setters and other requests go on meanwhile.
// If released_ is still set from an earlier hold, this returns at once.
void UpdateServer::waitHere(std::unique_lock<std::mutex>& lock) {
  holding_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_ || stopping_; });
  holding_ = false;
}

void UpdateServer::holdIfAsked(const std::string& path, std::unique_lock<std::mutex>& lock) {
  // Only requests for the held path count down. With 2, the first goes through (2 to 1), the
  // second waits (1 to 0), and later ones pass.
  if (holdCountdown_ > 0 && path == holdPath_ && --holdCountdown_ == 0) {
    waitHere(lock);
  }
}

void UpdateServer::holdRequest(std::string path, int nth) {
  std::lock_guard lock(mutex_);
  holdPath_ = std::move(path);
  holdCountdown_ = nth;
  released_ = false;
  clientDone_ = false;
}

// False means the client finished without reaching a hold. There is no timeout, so the client's
// thread has to call clientDone when it ends.
bool UpdateServer::waitUntilHeld() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return holding_ || clientDone_; });
  return holding_;
}

void UpdateServer::releaseHeld() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void UpdateServer::clientDone() {
  std::lock_guard lock(mutex_);
  clientDone_ = true;
  changed_.notify_all();
}

void UpdateServer::setIndex(std::string body, int status) {
  std::lock_guard lock(mutex_);
  index_ = {std::move(body), status};
}

void UpdateServer::setBuild(std::string body, int status) {
  std::lock_guard lock(mutex_);
  build_ = {std::move(body), status};
  breakBuild_ = false;
  stallBuild_ = false;
  holdBuildOpen_ = false;
  stallAfter_.reset();
  pastTheBuild_.reset();
  withoutEnd_ = false;
  buildLocation_.clear();
}

void UpdateServer::setChecksum(std::string body, int status) {
  std::lock_guard lock(mutex_);
  checksum_ = {std::move(body), status};
}

void UpdateServer::setStatement(std::string body, int status) {
  std::lock_guard lock(mutex_);
  statement_ = {std::move(body), status};
}

void UpdateServer::setSignature(std::string body, int status) {
  std::lock_guard lock(mutex_);
  signature_ = {std::move(body), status};
}

void UpdateServer::breakBuildMidway() {
  std::lock_guard lock(mutex_);
  breakBuild_ = true;
}

void UpdateServer::stallBuildMidway() {
  std::lock_guard lock(mutex_);
  stallBuild_ = true;
  released_ = false;
  clientDone_ = false;
}

// Unlike stallBuildMidway, this stall does not set holding_, so waitUntilHeld does not notice it,
// and endStalls ends it rather than releaseHeld.
void UpdateServer::stallBuildAfter(std::size_t sent) {
  std::lock_guard lock(mutex_);
  stallAfter_ = sent;
}

void UpdateServer::endStalls() {
  std::lock_guard lock(mutex_);
  ++stallRound_;
  changed_.notify_all();
}

void UpdateServer::sendPastTheBuild(std::string extra) {
  std::lock_guard lock(mutex_);
  pastTheBuild_ = std::move(extra);
}

void UpdateServer::sendBuildWithoutEnd() {
  std::lock_guard lock(mutex_);
  withoutEnd_ = true;
}

void UpdateServer::holdBuildOpen() {
  std::lock_guard lock(mutex_);
  holdBuildOpen_ = true;
}

void UpdateServer::redirectBuild(std::string location) {
  std::lock_guard lock(mutex_);
  buildLocation_ = std::move(location);
}

std::string UpdateServer::base() const { return "https://localhost:" + std::to_string(port_); }
std::string UpdateServer::indexUrl() const { return base() + "/url-schema.json"; }
std::string UpdateServer::buildUrl() const { return base() + defaultBuildPath(); }

// Returns a copy in order of arrival. Setters leave the log alone, so it spans all the updates run
// against this server.
std::vector<std::string> UpdateServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace tesselctl::testing
