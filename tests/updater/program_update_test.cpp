// The update command and the daily check through the real program: a copy of
// the loopback build in a fresh directory, its own HOME, against the local
// update server on the build's fixed update port.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process.hpp"
#include "temp_dir.hpp"
#include "tesselctl/config.hpp"
#include "version_line.hpp"
#include "update_server.hpp"
#include "updater/check_time.hpp"

namespace {

using tesselctl::testing::readText;
using tesselctl::testing::sha256Hex;
using tesselctl::testing::TempDir;
using tesselctl::testing::UpdateServer;
using tesselctl::testing::writeText;
using tesselctl::updater::Clock;
using tesselctl::updater::formatCheckTime;
using tesselctl::updater::parseCheckTime;
using namespace std::chrono_literals;

constexpr const char* kNewBuild = "#!/bin/sh\necho new build\n";
constexpr const char* kZone = "Europe/Berlin";
// What `version` prints.
using tesselctl::testing::kVersionLine;

class ProgramUpdateTest : public ::testing::Test {
 protected:
  // exe_ is already set when the body runs, but its directory must exist before copy_file.
  // current_ keeps the installed bytes, against which the tests later show that nothing was
  // changed.
  ProgramUpdateTest() : server_(dir_ / "ca", TESSELCTL_TEST_UPDATE_PORT) {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::copy_file(TESSELCTL_LOOPBACK_BINARY, exe_);
    current_ = readText(exe_);
    server_.setBuild(kNewBuild);
    server_.setChecksum(sha256Hex(kNewBuild) + "  tesselctl\n");
    // The entries below are written in the zone the program runs in.
    ::setenv("TZ", kZone, 1);
    ::tzset();
  }
  // TZ belongs to the whole test process, so it is cleared here to keep the zone from reaching
  // later tests.
  ~ProgramUpdateTest() override {
    ::unsetenv("TZ");
    ::tzset();
  }

  tesselctl::testing::ProcessResult run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), exe_.string());
    auto env = tesselctl::testing::isolatedEnv(dir_ / "home", server_.caFile());
    env["TZ"] = kZone;
    tesselctl::testing::ProcessSpec spec;
    spec.argv = std::move(args);
    spec.cwd = dir_.path();
    spec.env = std::move(env);
    spec.input = input;
    return tesselctl::testing::runProcess(spec);
  }
  void upToDate() { server_.setChecksum(sha256Hex(current_) + "  tesselctl\n"); }
  void writeLastCheck(const std::string& stamp) { writeText(settings_, "last_update_check: " + stamp + "\n"); }
  std::vector<std::string> binFiles() const { return tesselctl::testing::entryNames(dir_ / "bin"); }
  std::string prompt() const {
    return "Download URL is: " + server_.buildUrl() + "\nDo you want to update tesselctl? [Y/n]\n";
  }

  TempDir dir_;
  UpdateServer server_;
  std::filesystem::path exe_ = dir_ / "bin" / "tesselctl";
  std::filesystem::path settings_ = dir_ / "home" / ".config" / "ombra" / "tessel" / "cache.yaml";
  std::string current_;
};

TEST_F(ProgramUpdateTest, UpdateWhenUpToDate) {
  upToDate();
  // --updatecheck=false keeps the daily check out of the run, so the output comes from the command
  // alone. The extra words must not disturb it.
  auto r = run({"update", "--updatecheck=false", "extra", "args"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Download URL is: " + server_.buildUrl() + "\nalready up-to-date\n");
  EXPECT_EQ(readText(exe_), current_);
}

TEST_F(ProgramUpdateTest, UpdateDeclined) {
  // An empty line and the end of input both count as a refusal, just like "n".
  for (const char* answer : {"n\n", "\n", ""}) {
    auto r = run({"update", "--updatecheck=false"}, answer);
    EXPECT_EQ(r.status, 0) << answer << r.out << r.err;
    EXPECT_EQ(r.out, prompt()) << answer;
  }
  EXPECT_EQ(readText(exe_), current_);
  EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
}

TEST_F(ProgramUpdateTest, UpdateAcceptedReplacesTheRunningProgram) {
  for (const char* answer : {"y\n", "YES\n"}) {
    // The pass before left the shell script here. It has to go first, since copy_file without
    // options fails on an existing target.
    std::filesystem::remove(exe_);
    std::filesystem::copy_file(TESSELCTL_LOOPBACK_BINARY, exe_);
    auto r = run({"update", "--updatecheck=false"}, answer);
    EXPECT_EQ(r.status, 0) << answer << r.out << r.err;
    const std::string exe = exe_.string();
    // The order of these lines is part of the check: the old program is moved aside before the new
    // one is written, and deleted only after that.
    EXPECT_EQ(r.out, prompt() + "downloading from " + server_.buildUrl() + "\nrename binary to " + exe +
                         "_old\nwriting new file " + exe + "\ndeleting " + exe + "_old\nupdate successful\n");
    EXPECT_EQ(readText(exe_), kNewBuild);
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
  }
  // The new build is in place and runs.
  tesselctl::testing::ProcessSpec spec;
  // The updated file is started directly, which also shows that it was left executable.
  spec.argv = {exe_.string()};
  spec.env = tesselctl::testing::isolatedEnv(dir_ / "home");
  auto r = tesselctl::testing::runProcess(spec);
  EXPECT_EQ(r.out, "new build\n");
}

TEST_F(ProgramUpdateTest, ARefusedDownloadFailsAndLeavesTheProgramAlone) {
  struct Case {
    int status;
    std::string build;
    std::string error;
  };
  const Case cases[] = {
      {404, "<html>Not Found</html>",
       "failed to download the new version: the server answered " + server_.buildUrl() +
           " with status 404; nothing was changed\n"},
      {200, "#!/bin/sh\necho tampered\n",
       "the download from " + server_.buildUrl() +
           " does not match its published SHA-256 checksum; nothing was changed\n"},
  };
  for (const auto& c : cases) {
    server_.setBuild(c.build, c.status);
    auto r = run({"update", "--updatecheck=false"}, "y\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, prompt() + "downloading from " + server_.buildUrl() + "\n" + c.error);
    EXPECT_EQ(readText(exe_), current_);
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
  }
}

// The location comes from the update server's index: an index that hides
// a line feed and an escape sequence in its template gets them shown as
// text, in the location's line and in the error, and cannot print a line of
// its own ("update successful") or conceal what follows.
TEST_F(ProgramUpdateTest, ControlCharactersFromTheIndexReachTheTerminalAsText) {
  server_.setIndex(R"({"url": "/builds/%s\nupdate successful\n\u001b[8m", "vars": ["name"]})");
  const std::string shown = server_.base() + "/builds/tesselctl\\x0aupdate successful\\x0a\\x1b[8m";
  auto r = run({"update", "--updatecheck=false"}, "y\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string refusal =
      "could not check if up-to-date (updating might resolve this issue): could not "
      "retreive remote checksum: could request checksum from server: GET " +
      shown + ".checksum: ";
  EXPECT_TRUE(r.out.starts_with("Download URL is: " + shown + "\n" + refusal)) << r.out;
  EXPECT_EQ(std::ranges::count(r.out, '\n'), 2) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(readText(exe_), current_);
}

// A download moved to plain http would let anyone on the way swap the build
// and its checksum together.
TEST_F(ProgramUpdateTest, ADownloadRedirectedToPlainHttpIsRefused) {
  const std::string plain = "http://127.0.0.1:1/builds/tesselctl";
  server_.redirectBuild(plain);
  auto r = run({"update", "--updatecheck=false"}, "y\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The refusal names both ends of the redirect, so a failed attempt to connect to the plain
  // address would not match this text.
  EXPECT_EQ(r.out, prompt() + "downloading from " + server_.buildUrl() + "\nfailed to connect to the server: GET " +
                       server_.buildUrl() + ": refused to follow the redirect from " + server_.buildUrl() + " to " +
                       plain + ": a request made over https follows https redirects only\n");
  EXPECT_EQ(readText(exe_), current_);
  EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
}

// Ctrl-C, a closed terminal or a kill while the build downloads ends the
// program with that signal and leaves neither the partial download nor any
// change to the installed program.
TEST_F(ProgramUpdateTest, AnInterruptedDownloadLeavesNothingBehind) {
  // The published checksum still belongs to kNewBuild, which does not matter here because the
  // download is never completed.
  server_.setBuild(std::string(4 << 20, 'x'));
  server_.stallBuildMidway();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    tesselctl::testing::ProcessSpec spec;
    // The command is put together by hand because run() offers no way to set whileRunning.
    spec.argv = {exe_.string(), "update", "--updatecheck=false"};
    spec.cwd = dir_.path();
    spec.env = tesselctl::testing::isolatedEnv(dir_ / "home", server_.caFile());
    spec.input = "y\n";
    // Stopped once the partial download sits beside the program.
    spec.whileRunning = [&](int pid) {
      // Two entries mean the program and the partial download. The deadline keeps a download that
      // never creates its file from hanging the test; the signal is then sent anyway.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (binFiles().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      ::kill(pid, sig);
    };
    auto r = tesselctl::testing::runProcess(spec);
    // A death by signal is reported as 128 plus its number, so SIGINT, which is 2, gives 130.
    EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
    EXPECT_EQ(readText(exe_), current_);
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"}) << "signal " << sig;
  }
}

// A build without release keys never downloads more than its cap (1 MiB in
// the capped test build), whatever the server sends: an endless answer is
// cut off there, refused and its temporary removed; an error page without
// end is refused by its status.
TEST_F(ProgramUpdateTest, AnEndlessDownloadIsCutOffAtTheCap) {
  std::filesystem::remove(exe_);
  std::filesystem::copy_file(TESSELCTL_CAPPED_BINARY, exe_);
  current_ = readText(exe_);
  const std::string downloading = prompt() + "downloading from " + server_.buildUrl() + "\n";
  struct Case {
    int status;
    std::string error;
  };
  const Case cases[] = {
      {200, "the download from " + server_.buildUrl() +
                " goes on past 1048576 bytes, the most an update may download; nothing was changed\n"},
      {503, "failed to download the new version: the server answered " + server_.buildUrl() +
                " with status 503; nothing was changed\n"},
  };
  for (const auto& c : cases) {
    server_.setBuild(kNewBuild, c.status);
    server_.sendBuildWithoutEnd();
    auto r = run({"update", "--updatecheck=false"}, "y\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, downloading + c.error);
    EXPECT_EQ(readText(exe_), current_);
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
  }
}

// The download ends at the length the server announced: what it sends
// beyond (here more than the cap) is never part of the build.
TEST_F(ProgramUpdateTest, ADownloadEndsAtTheAnnouncedLength) {
  std::filesystem::remove(exe_);
  std::filesystem::copy_file(TESSELCTL_CAPPED_BINARY, exe_);
  server_.sendPastTheBuild(std::string(2 << 20, 'x'));
  auto r = run({"update", "--updatecheck=false"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("update successful\n")) << r.out;
  EXPECT_EQ(readText(exe_), kNewBuild);
  EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"});
}

// Whether the process `pid` (our child, not yet reaped) has ended.
bool hasEnded(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return true;
  }
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

// Processes that keep every processor busy for a bounded time: each ends by
// itself after `seconds`, and all are ended and reaped when the object goes.
class BusyLoops {
 public:
  BusyLoops(int count, unsigned seconds) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::alarm(seconds);
        // Only async-signal-safe calls after fork: the test has threads.
        volatile unsigned long spins = 0;
        for (;;) {
          spins = spins + 1;
        }
      }
      if (pid > 0) {
        pids_.push_back(pid);
      }
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// SIGINT, SIGTERM and SIGHUP end the program promptly whatever it is doing
// in the daily check or in `update` (loading libcurl, resolving, the TLS
// handshakes, the prompt, a download that has stalled after 64 KiB), on a
// machine that other processes keep busy, and leave neither the partial
// download nor a temporary of the settings file. The signal comes at a random
// moment of the run, or a random moment after the download has started. Half
// the runs start with the three signals blocked, as a parent that takes them
// with sigwait leaves them: the mask survives exec.
TEST_F(ProgramUpdateTest, InterruptionsAtRandomMomentsEndTheProgramAndLeaveNoTemporary) {
  server_.setBuild(std::string(256 << 10, 'x'));
  server_.stallBuildAfter(64 << 10);
  const BusyLoops load(std::max(2u, std::thread::hardware_concurrency() / 2), 120);
  std::mt19937 random(std::random_device{}());
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  constexpr int kRuns = 30;
  for (int i = 0; i < kRuns; ++i) {
    const int sig = kSignals[i % 3];
    const bool daily = i % 2 == 0;
    const bool duringDownload = i % 4 >= 2;
    const bool startedBlocked = (i / 3) % 2 == 1;
    const auto delay =
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, duringDownload ? 50 : 400)(random));
    std::filesystem::remove(settings_);
    tesselctl::testing::ProcessSpec spec;
    spec.argv = {exe_.string()};
    if (daily) {
      spec.argv.push_back("version");
    } else {
      spec.argv.insert(spec.argv.end(), {"update", "--updatecheck=false"});
    }
    spec.cwd = dir_.path();
    spec.env = tesselctl::testing::isolatedEnv(dir_ / "home", server_.caFile());
    spec.input = "y\n";
    if (startedBlocked) {
      spec.blockedSignals = {SIGINT, SIGTERM, SIGHUP};
    }
    bool ended = false;
    spec.whileRunning = [&](int pid) {
      if (duringDownload) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (binFiles().size() < 2 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
      }
      std::this_thread::sleep_for(delay);
      ::kill(pid, sig);
      // Far more than the second it may take, so that a loaded machine does
      // not fail the test; a program that misses the signal never ends.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!(ended = hasEnded(pid)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
      }
      if (!ended) {
        ::kill(pid, SIGKILL);
      }
    };
    const auto r = tesselctl::testing::runProcess(spec);
    server_.endStalls();
    const std::string what = std::string(daily ? "daily check" : "update") + ", signal " + std::to_string(sig) +
                             (duringDownload ? " after the download started + " : " at ") +
                             std::to_string(delay.count()) + " ms" + (startedBlocked ? ", started blocked" : "");
    EXPECT_TRUE(ended) << what << ": still running 5 s after the signal\n" << r.out << r.err;
    EXPECT_EQ(r.status, 128 + sig) << what << "\n" << r.out << r.err;
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tesselctl"}) << what;
    if (std::filesystem::exists(settings_.parent_path())) {
      for (const auto& name : tesselctl::testing::entryNames(settings_.parent_path())) {
        EXPECT_EQ(name, "cache.yaml") << what;
      }
    }
    ASSERT_EQ(readText(exe_), current_) << what;
  }
}

TEST_F(ProgramUpdateTest, DailyCheckSkipsWhileTheLastOneIsFresh) {
  const auto now = Clock::now();
  // The first stamp is one minute short of a day, which leaves the program time to start before
  // the check falls due. A stamp in the future counts as fresh too.
  for (const auto& stamp : {formatCheckTime(now - 23h - 59min), formatCheckTime(now + 2h)}) {
    writeLastCheck(stamp);
    auto r = run({"version"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kVersionLine) << stamp;
    EXPECT_EQ(readText(settings_), "last_update_check: " + stamp + "\n");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ProgramUpdateTest, DailyCheckRunsWhenDueAndRestamps) {
  upToDate();
  // The start is cut to whole seconds because the stored stamp may have no finer part. With a
  // start of 10.7 s, a stamp written in the same second would read back as 10 and seem older than
  // the run.
  const auto start = Clock::from_time_t(Clock::to_time_t(Clock::now()));
  // An age of exactly 24 hours is already due. The second stamp is long past and written in
  // another form, and it must lead to a check as well.
  for (const auto& stamp : {formatCheckTime(start - 24h), std::string("2023-01-09T08:05:03Z")}) {
    writeLastCheck(stamp);
    auto r = run({"version"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Download URL is: " + server_.buildUrl() + "\nalready up-to-date\n" + kVersionLine) << stamp;
    const std::string settings = readText(settings_);
    const std::string prefix = "last_update_check: ";
    ASSERT_EQ(settings.rfind(prefix, 0), 0u) << settings;
    // The stamp lies between the prefix and the final line feed, hence the extra 1 taken off the
    // length.
    const auto stored = parseCheckTime(settings.substr(prefix.size(), settings.size() - prefix.size() - 1));
    ASSERT_TRUE(stored) << settings;
    EXPECT_GE(*stored, start);
  }
}

TEST_F(ProgramUpdateTest, UpdatecheckFalseLeavesTheSettingsFileUntouched) {
  // This stamp is old enough for a check, so the untouched file and the empty request list are the
  // work of the flag.
  const std::string stamp = "Mon Jan 9 08:05:03 CET 2023";
  writeLastCheck(stamp);
  auto r = run({"version", "--updatecheck=false"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kVersionLine);
  EXPECT_EQ(readText(settings_), "last_update_check: " + stamp + "\n");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ProgramUpdateTest, AnUpdateThroughTheDailyCheckEndsTheRun) {
  // No settings file has been written, so the check is due at once and takes the "y" as its
  // answer.
  auto r = run({"version"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("update successful\n")) << r.out;
  // After the update the run stops before the command it was started for, so the version line must
  // be absent.
  EXPECT_EQ(r.out.find("tessel: " + std::string(tesselctl::config::kVersion)), std::string::npos) << r.out;
  EXPECT_EQ(readText(exe_), kNewBuild);
}

TEST_F(ProgramUpdateTest, DailyCheckFailuresAreSilent) {
  server_.setIndex("<html>502</html>", 502);
  // The "y" would accept an update if the prompt were reached. The unchanged program and the lone
  // version line show that it was not.
  auto r = run({"version"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kVersionLine);
  EXPECT_EQ(readText(exe_), current_);
}

}  // namespace
