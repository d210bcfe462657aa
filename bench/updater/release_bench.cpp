// What a signed release costs an update: the two small requests for the
// statement and its signature and the check of both, alone and as part of a
// whole update (index, checksum, a build of BENCH_UPDATE_MB megabytes, 16 by
// default, checksum again, the executable replaced) against the same update
// of an unsigned build. The update server is an HTTPS server on loopback
// with a CA made at start, as in the tests.
//   build/bench/updater/updater_release_bench
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "release_key.hpp"
#include "serving_thread.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"
#include "updater/signed_release.hpp"
#include "updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
using tesselctl::testing::ReleaseKey;

constexpr const char* kReleased = "2025-06-02T00:00:00Z";

struct Release {
  tesselctl::testing::TempDir dir;
  tesselctl::testing::TestCa ca = tesselctl::testing::makeTestCa(dir / "ca");
  ReleaseKey key = ReleaseKey::generate();
  httplib::SSLServer server{ca.certFile.c_str(), ca.keyFile.c_str()};
  std::unique_ptr<tesselctl::testing::ServingThread<httplib::SSLServer>> serving;
  std::string base;
  std::string url;
  std::string digest;
  fs::path exe = dir / "bin" / "tesselctl";

  Release() {
    const char* mb = std::getenv("BENCH_UPDATE_MB");
    std::string build(static_cast<size_t>(mb != nullptr ? std::atol(mb) : 16) << 20, '\0');
    unsigned state = 12345;
    for (auto& c : build) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    tesselctl::testing::writeText(dir / "build", build);
    // The digest as the updater computes it, from the file.
    tesselctl::updater::Environment local{"", "", dir / "build", nullptr, nullptr};
    digest = tesselctl::updater::localChecksum(local).value();
    const std::string statement =
        tesselctl::testing::releaseStatement("tesselctl", tesselctl::updater::varToVal("OS", ""),
                                             tesselctl::updater::varToVal("ARCH", ""), digest, build.size(), kReleased);

    const auto serve = [](std::string body) {
      return [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
      };
    };
    server.Get("/url-schema.json", serve(R"({"url": "/%s/%s/%s", "vars": ["OS", "ARCH", "name"]})"));
    const std::string path =
        "/" + tesselctl::updater::varToVal("OS", "") + "/" + tesselctl::updater::varToVal("ARCH", "") + "/tesselctl";
    server.Get(path, serve(build));
    server.Get(path + ".checksum", serve(digest + "  tesselctl\n"));
    server.Get(path + ".release", serve(statement));
    server.Get(path + ".release.sig", serve(key.sign(statement)));
    // Without it each small answer waits for the client's delayed
    // acknowledgement (some 40 ms), which web servers do not (nginx's
    // tcp_nodelay); the figure would be the test server's, not ours.
    server.set_tcp_nodelay(true);
    tesselctl::testing::bindAlone(server);
    const int port = server.bind_to_any_port("127.0.0.1");
    serving = std::make_unique<tesselctl::testing::ServingThread<httplib::SSLServer>>(server);
    base = "https://localhost:" + std::to_string(port);
    url = base + path;
    ::setenv("SSL_CERT_FILE", ca.caFile.c_str(), 1);
    fs::create_directories(exe.parent_path());
  }

  tesselctl::updater::ReleaseTrust trust() const { return {{key.publicBase64()}, "2025-06-01T12:00:00Z"}; }
};

Release& release() {
  static Release r;
  return r;
}

// The step a signed release adds: two requests and the checks.
void BM_SignedReleaseCheck(benchmark::State& state) {
  auto& r = release();
  const auto trust = r.trust();
  for (auto _ : state) {
    auto checked = tesselctl::updater::checkSignedRelease(r.url, "tesselctl", trust);
    if (!checked) {
      state.SkipWithError(checked.error().c_str());
      return;
    }
  }
}
BENCHMARK(BM_SignedReleaseCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One small request of the same server, for scale: the checksum document.
void BM_ChecksumRequest(benchmark::State& state) {
  auto& r = release();
  for (auto _ : state) {
    auto word = tesselctl::updater::remoteChecksum(r.url + ".checksum");
    if (!word) {
      state.SkipWithError(word.error().c_str());
      return;
    }
  }
}
BENCHMARK(BM_ChecksumRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A whole update, accepted at the prompt; argument 1 with the release key
// built in, 0 without.
void BM_Update(benchmark::State& state) {
  auto& r = release();
  const bool signedRelease = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    tesselctl::testing::writeText(r.exe, "an older build\n");
    std::istringstream in("y\n");
    std::ostringstream out;
    tesselctl::updater::Environment env{r.base + "/url-schema.json", r.base, r.exe, &in, &out};
    if (signedRelease) {
      env.trust = r.trust();
    }
    state.ResumeTiming();
    auto outcome = tesselctl::updater::Update("tesselctl", env);
    if (!outcome || *outcome != tesselctl::updater::Outcome::Updated) {
      state.SkipWithError(outcome ? "not updated" : outcome.error().c_str());
      return;
    }
  }
}
BENCHMARK(BM_Update)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
