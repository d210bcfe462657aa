// What an interruption leaves behind, end to end: the real program pulling
// from the test registry is stopped by Ctrl-C or SIGTERM while it waits, and
// killed outright at random moments while it replaces files.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "project_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::testing;
using Clock = std::chrono::steady_clock;

// A project consuming `count` tessels play.x.t<i>, each already in the
// workspace with old content; the registry holds new content for each.
class Interruption : public ProjectWithRegistry {
 protected:
  void SetUp() override {
    std::string manifest = "tessel:\n  consumes:\n";
    for (int i = 0; i < kCount; ++i) {
      storeTessel(store_, name(i), "t.proto", content("new", i));
      manifest += "    - name: " + name(i) + "\n";
    }
    writeText(work_ / "kiv.yml", manifest);
  }

  static std::string name(int i) { return "play.x.t" + std::to_string(i); }
  fs::path file(int i) const { return work_ / "tessel/play/x" / ("t" + std::to_string(i)) / "t.proto"; }
  // Large enough that a write takes a while; the first line tells them apart.
  static std::string content(const std::string& age, int i) {
    return "// " + age + " " + std::to_string(i) + "\n" + std::string(32 * 1024, age == "new" ? 'n' : 'o') + "\n";
  }

  void putOldFiles() const {
    for (int i = 0; i < kCount; ++i) {
      writeText(file(i), content("old", i));
    }
  }

  ProcessResult pull(std::function<void(int)> whileRunning = {}) const {
    ProcessSpec spec = inProject(registryCommand(tesselctlBinary(), {"pull", "--overwrite"}));
    spec.whileRunning = std::move(whileRunning);
    return runProcess(spec);
  }

  // Temporary files anywhere in the workspace.
  std::vector<fs::path> strays() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  static constexpr int kCount = 40;
};

TEST_F(Interruption, CtrlCOrSigtermWhileWaitingEndsWithTheSignalAndLeavesWholeFiles) {
  constexpr int kStalled = 20;
  for (int sig : {SIGINT, SIGTERM}) {
    putOldFiles();
    RegistryOptions options;
    options.tesselDelays[name(kStalled)] = std::chrono::milliseconds(60000);
    startRegistry(options);
    // Stopped once every file before the stalled tessel is written and the
    // stalled call is on its way.
    const auto r = pull([&](int pid) {
      const auto deadline = Clock::now() + std::chrono::seconds(30);
      auto ready = [&] {
        const auto calls = registry_->calls();
        const bool asked = std::any_of(calls.begin(), calls.end(), [](const LoggedCall& call) {
          return call.request["tesselName"]["value"] == name(kStalled);
        });
        return asked && readText(file(kStalled - 1)) == content("new", kStalled - 1);
      };
      while (!ready() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ::kill(pid, sig);
    });
    EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
    for (int i = 0; i < kCount; ++i) {
      EXPECT_EQ(readText(file(i)), content(i < kStalled ? "new" : "old", i)) << "signal " << sig << ", file " << i;
    }
    EXPECT_EQ(strays(), std::vector<fs::path>{}) << "signal " << sig;
  }
}

TEST_F(Interruption, AKillAtAnyMomentLeavesEveryFileOldOrNew) {
  startRegistry();
  putOldFiles();
  // One whole pull gives the span in which to kill.
  const auto started = Clock::now();
  const auto whole = pull();
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

  constexpr int kKills = 30;
  std::mt19937 random(20261216);
  std::uniform_int_distribution<long> moment(0, span.count());
  int checked = 0, damaged = 0, replaced = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    putOldFiles();
    const auto after = std::chrono::microseconds(moment(random));
    const auto r = pull([after](int pid) {
      std::this_thread::sleep_for(after);
      ::kill(pid, SIGKILL);
    });
    for (int i = 0; i < kCount; ++i) {
      const std::string now = readText(file(i));
      ++checked;
      if (now == content("new", i)) {
        ++replaced;
      } else if (now != content("old", i)) {
        ++damaged;
        ADD_FAILURE() << "kill " << kill << " after " << after.count() << " us: file " << i << " holds " << now.size()
                      << " bytes of neither version";
      }
    }
  }
  std::cout << "[ figures  ] " << kKills << " kills within " << span.count() << " us, " << checked << " files checked, "
            << replaced << " replaced, " << damaged << " damaged, " << strays().size()
            << " temporary files left by the kills\n";
  EXPECT_EQ(damaged, 0);

  // A later run is not misled by what the kills left behind.
  putOldFiles();
  const auto after = pull();
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_EQ(after.out.find(".tmp-"), std::string::npos) << after.out;
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(readText(file(i)), content("new", i)) << i;
  }
}

}  // namespace
