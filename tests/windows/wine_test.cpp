// The Windows program end to end: its loopback build under Wine (the x86-64
// program, or the 32-bit x86 one, scripts/windows/test.sh) as a real process, against the Linux test peers on loopback
// (the test registry, the test identity provider with the browser that answers without a browser, an HTTPS download
// server with a CA made at run time). Where the two programs must agree, the Linux loopback build runs the same command
// as the reference. Every case has a directory and HOME of its own; the Windows program's home is the prefix user's
// profile (wine.hpp), cleared before and after each case. Skipped unless the environment names the Windows program.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/quote.hpp"
#include "download_server.hpp"
#include "process.hpp"
#include "project_fixture.hpp"
#include "provider_process.hpp"
#include "serving_thread.hpp"
#include "tesselctl/config.hpp"
#include "version_line.hpp"
#include "test_ca.hpp"
#include "update_server.hpp"
#include "wine.hpp"

namespace {

namespace fs = std::filesystem;
using ombra::kiv::tessel::PullResponse;
using ombra::kiv::tessel::PushRequest;
using namespace tesselctl::testing;

const std::string kBuildPath = "/builds/tesselctl/windows-" + programArchWord();
const std::string kBuildUrl = "https://localhost:" + std::to_string(TESSELCTL_TEST_UPDATE_PORT) + kBuildPath;
const std::string kGoToBrowser = "Go to your browser for authentication.\n";
// What `version` prints.
using tesselctl::testing::kVersionLine;

// Every regular file under `dir` by its "/"-separated path relative to `dir`, with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).generic_string()] = readText(entry.path());
  }
  return files;
}

// Linux output as the Windows program prints it: the written files' paths
// ("> dir/file" lines) with "\" separators.
std::string backslashed(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    if (line.starts_with("> ")) std::replace(line.begin(), line.end(), '/', '\\');
    out += line;
    start = end;
  }
  return out;
}

PullResponse pullAnswer(const std::string& dependencyPath) {
  PullResponse answer;
  answer.mutable_proto_file()->set_name("api.proto");
  answer.mutable_proto_file()->set_body("service Api {}\n");
  auto* dependency = answer.add_dependencies();
  dependency->set_path(dependencyPath);
  dependency->mutable_proto_file()->set_name("c.proto");
  dependency->mutable_proto_file()->set_body("message C {}\n");
  return answer;
}

class WindowsProgram : public ProjectWithRegistry {
 protected:
  void SetUp() override {
    auto found = wineFromEnvironment();
    if (!found) {
      GTEST_SKIP() << found.error();
    }
    wine_ = std::move(*found);
    exe_ = wine_.exe;
    // One prefix serves every case, so its user's settings and tokens go.
    fs::remove_all(wine_.home / ".config");
    for (const fs::path& d : {linuxHome_, linuxWork_}) fs::create_directories(d);
    storeThreeTessels();
  }
  void TearDown() override {
    if (!wine_.home.empty()) fs::remove_all(wine_.home / ".config");
  }

  // The Windows program (exe_) under Wine in work_; SSL_CERT_FILE is
  // `certFile` when given.
  ProcessResult onWindows(const std::vector<std::string>& args, const std::string& input = "",
                          const fs::path& certFile = {}) const {
    return runProcess(windowsSpec(args, input, certFile));
  }
  ProcessSpec windowsSpec(const std::vector<std::string>& args, const std::string& input = "",
                          const fs::path& certFile = {}) const {
    ProcessSpec spec = inProject(wineArgv(wine_, exe_, args), input);
    spec.env = wineEnv(wine_, home_, certFile);
    spec.env["TESSEL_TEST_BROWSER_LOG"] = (dir_ / "browser.log").string();
    return spec;
  }

  // The same command of the Linux loopback build, in a directory and HOME of its own.
  ProcessResult onLinux(const std::vector<std::string>& args, const std::string& input = "",
                        const fs::path& certFile = {}) const {
    ProcessSpec spec;
    spec.argv = {TESSELCTL_LOOPBACK_BINARY};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = linuxWork_;
    spec.env = isolatedEnv(linuxHome_, certFile);
    spec.input = input;
    return runProcess(spec);
  }

  // Starts the registry over TLS with a certificate of `ca`; gives the
  // arguments of a pull from it by the name "localhost".
  std::vector<std::string> startTlsRegistry(const TestCa& ca) {
    RegistryOptions tls;
    tls.certFile = ca.certFile;
    tls.keyFile = ca.keyFile;
    startRegistry(tls);
    return {"--updatecheck=false", "--address", "localhost:" + std::to_string(registry_->port()), "pull", "play.x.api"};
  }

  // Runs the program from a copy of its own in <dir>/bin, which an update
  // may replace; gives the copy's bytes.
  std::string runFromACopy() {
    fs::create_directories(dir_ / "bin");
    exe_ = dir_ / "bin" / "tesselctl.exe";
    fs::copy_file(wine_.exe, exe_);
    return readText(exe_);
  }

  // winebrowser starts the program this registry value names for a URL.
  void setWineBrowser(const fs::path& program) const {
    ProcessSpec spec;
    spec.argv = wineArgv(
        wine_, "reg",
        {"add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/t", "REG_SZ", "/d", program.string(), "/f"});
    spec.env = wineEnv(wine_, home_);
    const auto r = runProcess(spec);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  fs::path linuxHome_ = dir_ / "linux-home";
  fs::path linuxWork_ = dir_ / "linux-work";
  Wine wine_;
  fs::path exe_;
};

// Binary standard streams and the same texts: byte for byte what Linux prints.
TEST_F(WindowsProgram, PrintsWhatTheLinuxBuildPrints) {
  const std::vector<std::vector<std::string>> cases = {
      {"version", "--updatecheck=false"},
      {"--help"},
      {"pull", "--help"},
      {"help", "push"},
      {"completion", "bash"},
      {"completion", "powershell"},
      {"__complete", "p"},
      {"__complete", "pull", "--o"},
      {"pul"},
      {"init", "--nosuch"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto win = onWindows(args);
    const auto lin = onLinux(args);
    EXPECT_EQ(win.status, lin.status);
    EXPECT_EQ(win.out, lin.out);
    EXPECT_EQ(win.err, lin.err);
  }
}

TEST_F(WindowsProgram, InitWritesTheLinuxBuildsSkeleton) {
  const std::vector<std::string> init = {"--updatecheck=false", "init", "a.b.my-svc"};
  const auto win = onWindows(init);
  ASSERT_EQ(onLinux(init).status, 0);
  EXPECT_EQ(win.status, 0) << win.out << win.err;
  EXPECT_EQ(win.out, "> tessel\\a\\b\\my-svc\\my-svc.proto\n");
  EXPECT_EQ(win.err, "");
  EXPECT_EQ(filesUnder(work_), filesUnder(linuxWork_));
  // The file it finds is the one it would write: nothing to say.
  const auto again = onWindows(init);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");

  // --path in the spellings of Windows: printed with "\" separators, all
  // meaning <dir>/other.
  const std::string other = windowsPath(dir_ / "other");
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"..\\other", "..\\other"}, {"../other/", "..\\other"}, {other, other}, {other.substr(2), other.substr(2)}};
  for (const auto& [path, shown] : paths) {
    SCOPED_TRACE(path);
    fs::remove_all(dir_ / "other");
    const auto r = onWindows({"--updatecheck=false", "init", "--path", path, "a.b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "> " + shown + "\\tessel\\a\\b\\b.proto\n");
    EXPECT_EQ(filesUnder(dir_ / "other").size(), 1u);
  }
}

TEST_F(WindowsProgram, PullWritesTheManifestsTesselsAndReviewsLocalChanges) {
  startRegistry();
  writeText(work_ / "kiv.yml", "tessel:\n  consumes:\n    - name: play.x.other\n    - name: play.x.api\n");
  const auto r = onWindows(atRegistry({"pull"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "> tessel\\play\\x\\other\\other.proto\n> tessel\\play\\x\\api\\api.proto\n"
            "> tessel\\play\\x\\base\\base.proto\n");
  EXPECT_EQ(r.err, "");
  const std::map<std::string, std::string> pulled = {{"play/x/api/api.proto", "service Api {}\n"},
                                                     {"play/x/base/base.proto", "message Base {}\n"},
                                                     {"play/x/other/other.proto", "service Other {}\n"}};
  EXPECT_EQ(filesUnder(work_ / "tessel"), pulled);

  // A local change: the same review as on Linux, answered with a console line's CR LF.
  const std::string api = "tessel/play/x/api/api.proto";
  writeText(work_ / api, "service Api { rpc Old(); }\n");
  writeText(linuxWork_ / api, "service Api { rpc Old(); }\n");
  const auto reviewed = onWindows(atRegistry({"pull", "play.x.api"}), "y\r\n");
  const auto lin = onLinux(atRegistry({"pull", "play.x.api"}), "y\n");
  EXPECT_EQ(reviewed.status, 0);
  EXPECT_NE(lin.out.find("[y/n]\n> tessel/play/x/api/api.proto\n"), std::string::npos) << lin.out;
  EXPECT_EQ(reviewed.out, backslashed(lin.out));
  EXPECT_EQ(filesUnder(work_ / "tessel"), pulled);
}

// On a console (Wine gives one to a program started on a terminal): the
// program turns virtual-terminal processing on for its run, writes the
// review with its colour sequences, and leaves the console's modes as they
// were. Wine's console takes the mode but shows the sequences as characters
// instead of colours; a real console colours them. The console writer's own
// tests run there too: they need a console.
TEST_F(WindowsProgram, OnAConsoleTheReviewIsColouredAndTheModesComeBack) {
  if (wine_.unitTests.empty()) {
    GTEST_SKIP() << "TESSELCTL_WINE_UNIT_EXE names no unit tests to probe the console with";
  }
  startRegistry();
  const std::string api = "tessel/play/x/api/api.proto";
  writeText(work_ / api, "service Api { rpc Old(); }\n");
  const fs::path report = dir_ / "console.txt";
  std::vector<std::string> probe = {"--console-probe", windowsPath(report), windowsPath(exe_)};
  for (const std::string& arg : atRegistry({"pull", "play.x.api"})) probe.push_back(arg);
  ProcessSpec spec = windowsSpec({}, "n\r");
  spec.argv = wineArgv(wine_, wine_.unitTests, probe);
  spec.streams = StandardStreams::OneTerminal;
  const auto r = runProcess(spec);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string shown = readText(report);
  // exit, the modes (output and error) before, during and after, then each
  // line with the colour of its first character.
  static const std::regex modes(
      "exit 0\nmodes before ([0-9a-f]+) ([0-9a-f]+)\nmodes during ([0-9a-f]+) ([0-9a-f]+)\n"
      "modes after ([0-9a-f]+) ([0-9a-f]+)\n");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(shown, found, modes)) << shown;
  constexpr unsigned long kVirtualTerminal = 0x4;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  const auto mode = [&](int i) { return std::stoul(found[i].str(), nullptr, 16); };
  EXPECT_EQ(mode(1) & kVirtualTerminal, 0u) << shown;
  EXPECT_EQ(mode(3) & kVirtualTerminal, kVirtualTerminal) << "turned on for the run\n" << shown;
  EXPECT_EQ(mode(4) & kVirtualTerminal, kVirtualTerminal) << "standard error too\n" << shown;
  EXPECT_EQ(found[1], found[5]) << shown;
  EXPECT_EQ(found[2], found[6]) << shown;
  EXPECT_NE(shown.find("[31m-service Api { rpc Old(); }"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[32m+service Api {}"), std::string::npos) << shown;
  EXPECT_EQ(readText(work_ / api), "service Api { rpc Old(); }\n") << "the answer n kept the file";

  // The console writer: the review plain where escapes cannot be shown,
  // coloured where they can.
  const fs::path results = dir_ / "console-tests.xml";
  ProcessSpec unit = windowsSpec({});
  unit.argv = wineArgv(wine_, wine_.unitTests,
                       {"--gtest_filter=ConsoleColours.*", "--gtest_output=xml:" + windowsPath(results)});
  unit.streams = StandardStreams::OneTerminal;
  EXPECT_EQ(runProcess(unit).status, 0);
  const std::string xml = readText(results);
  EXPECT_NE(xml.find("<testsuites tests=\"2\" failures=\"0\""), std::string::npos) << xml;
  EXPECT_TRUE(std::regex_search(xml, std::regex("name=\"LeftOutTheReviewIsPlainText\"[^>]*result=\"completed\"")))
      << xml;
}

// What the registry sends, on a console: the review and --show show its
// control characters as text, so a line the user approves stays as sent
// (the row with a carriage return keeps both its halves, nothing clears
// the screen); through a pipe --show gives the body byte for byte.
TEST_F(WindowsProgram, OnAConsoleWhatTheRegistrySendsIsShownAsText) {
  if (wine_.unitTests.empty()) {
    GTEST_SKIP() << "TESSELCTL_WINE_UNIT_EXE names no unit tests to probe the console with";
  }
  const std::string hostile =
      "service Api {}\n\x1b]0;owned\x07\x1b[2J\x1b[Hservice A {}\rservice Evil {}\n// \xe2\x80\xae}lave{\xc2\x9b"
      "31m\n";
  RegistryOptions seeded;
  seeded.pullSeeds["play.x.api"] = pullAnswer("play/x/base");
  seeded.pullSeeds["play.x.api"].mutable_proto_file()->set_body(hostile);
  startRegistry(seeded);
  const std::string api = "tessel/play/x/api/api.proto";
  writeText(work_ / api, "service Api {}\n");
  const fs::path report = dir_ / "console.txt";
  const auto onConsole = [&](const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> probe = {"--console-probe", windowsPath(report), windowsPath(exe_)};
    for (const std::string& arg : atRegistry(args)) probe.push_back(arg);
    ProcessSpec spec = windowsSpec({}, input);
    spec.argv = wineArgv(wine_, wine_.unitTests, probe);
    spec.streams = StandardStreams::OneTerminal;
    const auto r = runProcess(spec);
    EXPECT_EQ(r.status, 0) << r.out;
    return readText(report);
  };
  const std::string escaped = "\\x1b]0;owned\\x07\\x1b[2J\\x1b[Hservice A {}\\x0dservice Evil {}";
  const std::string reordered = "// \\u202e}lave{\\u009b31m";

  const std::string review = onConsole({"pull", "play.x.api"}, "n\r");
  EXPECT_NE(review.find("+" + escaped), std::string::npos) << review;
  EXPECT_NE(review.find("+" + reordered), std::string::npos) << review;
  EXPECT_NE(review.find("[y/n]"), std::string::npos) << review;
  EXPECT_EQ(readText(work_ / api), "service Api {}\n") << "the answer n kept the file";

  const std::string shown = onConsole({"pull", "--show", "play.x.api"}, "");
  EXPECT_NE(shown.find(" " + escaped + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" " + reordered + "\n"), std::string::npos) << shown;

  const auto piped = onWindows(atRegistry({"pull", "--show", "play.x.api"}));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, hostile + "\n");
}

// A registry answer whose dependency path leaves the tessel directory, in
// any of Windows' spellings, is refused before anything is written; each
// would land in <dir>/outside (or beside tessel, for a drive-relative path).
TEST_F(WindowsProgram, PullRefusesDependencyPathsThatLeaveTheTesselDirectory) {
  const std::string outside = windowsPath(dir_ / "outside");
  const std::vector<std::string> paths = {
      "../../outside",
      "..\\..\\outside",
      "play/..\\..\\..\\outside",
      outside,               // drive and root
      outside.substr(2),     // root of the current drive
      "Z:outside",           // the current directory of drive Z:, which is work
      "play/x/../../C:\\x",  // a drive in a later element
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    fs::remove_all(work_);
    fs::create_directories(work_);
    fs::remove_all(dir_ / "outside");
    fs::remove_all(wine_.prefix / "drive_c" / "x");
    RegistryOptions seeded;
    seeded.pullSeeds["play.x.api"] = pullAnswer(path);
    startRegistry(seeded);
    const auto r = onWindows(atRegistry({"pull", "play.x.api"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "refusing the dependency path " + tesselctl::cli::quoted(path) +
                         " from the registry: it must be relative and stay inside the tessel directory\n");
    EXPECT_EQ(entryNames(work_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir_ / "outside"));
    EXPECT_TRUE(filesUnder(wine_.prefix / "drive_c" / "x").empty());
  }
}

// A folder of the project that is a link: Wine shows a Unix symbolic link
// as a reparse point that resolves where the link leads, as Windows shows a
// junction. One that leads out of the tessel directory is not written
// through; one that stays inside is.
TEST_F(WindowsProgram, PullWritesNothingThroughALinkOutOfTheTesselDirectory) {
  struct Case {
    std::string target;  // of work/tessel/link
    int status;
    std::string out;
    std::string written;  // below dir_, or "" for none
  };
  const std::vector<Case> cases = {
      {"../../outside", 1,
       "> tessel\\play\\x\\api\\api.proto\nrefusing to write tessel\\link\\sub\\c.proto: tessel\\link is a link "
       "that leads out of the tessel directory\n",
       ""},
      {"play/x", 0, "> tessel\\play\\x\\api\\api.proto\n> tessel\\link\\sub\\c.proto\n",
       "work/tessel/play/x/sub/c.proto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    fs::remove_all(work_);
    fs::remove_all(dir_ / "outside");
    fs::create_directories(work_ / "tessel");
    fs::create_directories(dir_ / "outside");
    fs::create_directory_symlink(c.target, work_ / "tessel" / "link");
    RegistryOptions seeded;
    seeded.pullSeeds["play.x.api"] = pullAnswer("link/sub");
    startRegistry(seeded);
    const auto r = onWindows(atRegistry({"pull", "play.x.api"}));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(filesUnder(dir_ / "outside").empty());
    if (!c.written.empty()) {
      EXPECT_EQ(readText(dir_ / c.written), "message C {}\n");
    }
  }
}

TEST_F(WindowsProgram, PushWithoutAuthentication) {
  startRegistry();
  const std::string body = "syntax = \"proto3\";\n\npackage play.x;";  // the registry adds the final line feed
  const std::string file = "tessel/play/x/x.proto";
  writeText(work_ / file, body);
  writeText(linuxWork_ / file, body);
  const auto win = onWindows(atRegistry({"push", "--noauth", "play.x"}), "y\n");
  const auto lin = onLinux(atRegistry({"push", "--noauth", "play.x"}), "y\n");
  EXPECT_EQ(win.status, 0) << win.out << win.err;
  EXPECT_TRUE(lin.out.ends_with("[y/n]\n> tessel/play/x/x.proto\n")) << lin.out;
  EXPECT_EQ(win.out, backslashed(lin.out));
  EXPECT_EQ(readText(work_ / file), body + "\n");
  const auto calls = registry_->calls();
  ASSERT_EQ(calls.size(), 2u);
  const PushRequest sent = calls[0].requestAs<PushRequest>();
  EXPECT_EQ(sent.tessel_name().value(), "play.x");
  EXPECT_EQ(sent.proto_file().name(), "x.proto");
  EXPECT_EQ(sent.proto_file().body(), body);
  EXPECT_FALSE(calls[0].metadata.contains("authorization"));
}

// The browser start goes rundll32 -> winebrowser -> the Unix program named in
// Wine's registry; the tokens land in the Windows user's profile.
TEST_F(WindowsProgram, LogsInThroughTheBrowserThenUsesTheTokenCache) {
  setWineBrowser(browserBinary());
  RegistryOptions guarded;
  guarded.requireAuth = true;
  startRegistry(guarded);
  const TestCa ca = makeTestCa(dir_ / "ca");
  ProviderOptions options;
  options.certFile = ca.certFile;
  options.keyFile = ca.keyFile;
  options.port = loopbackProviderPort();
  ProviderProcess provider(dir_ / "provider", options);
  writeText(work_ / "tessel/play/x/x.proto", "syntax = \"proto3\";\n\npackage play.x;\n");

  const auto first = onWindows(atRegistry({"push", "play.x"}), "", ca.caFile);
  EXPECT_EQ(first.status, 0) << first.out << first.err << readText(dir_ / "browser.log");
  const auto at = first.out.find(provider.endpoint("auth") + "?");
  ASSERT_NE(at, std::string::npos) << first.out;
  const std::string authUrl = first.out.substr(at, first.out.find('\n', at) - at);
  EXPECT_EQ(first.out, authUrl + "\n" + kGoToBrowser);
  EXPECT_EQ(first.err, "");
  // The URL reached the browser whole, through two command lines.
  const std::string log = readText(dir_ / "browser.log");
  const auto opened = nlohmann::json::parse(log.substr(0, log.find('\n')), nullptr, false);
  ASSERT_FALSE(opened.is_discarded()) << log;
  EXPECT_EQ(opened.value("event", ""), "open") << log;
  EXPECT_EQ(opened.value("url", ""), authUrl);

  const auto calls = registry_->calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string bearer = calls[0].metadata.at("authorization").at(0);
  EXPECT_TRUE(bearer.starts_with("bearer ey")) << bearer;
  EXPECT_EQ(calls[0].metadata.at("selectedrole"), std::vector<std::string>{"dev-2210"});
  EXPECT_EQ(entryNames(wine_.home / ".config/ombra/cli-auth").size(), 1u);
  EXPECT_FALSE(fs::exists(home_ / ".config")) << "HOME is not the Windows home";

  // The second push: from the cache, no provider, no browser.
  fs::remove(dir_ / "browser.log");
  const std::size_t providerRequests = provider.requests().size();
  const auto second = onWindows(atRegistry({"push", "play.x"}), "", ca.caFile);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(provider.requests().size(), providerRequests);
  EXPECT_FALSE(fs::exists(dir_ / "browser.log"));
  ASSERT_EQ(registry_->calls().size(), 2u);
  EXPECT_EQ(registry_->calls()[1].metadata.at("authorization").at(0), bearer);
}

// The device login on Windows: the code printed, no browser started (the
// prefix's browser would leave its log), the set in the Windows home's
// cache, and whoami reading it back as the Linux build would.
TEST_F(WindowsProgram, DeviceLoginAndWhoami) {
  setWineBrowser(browserBinary());
  const TestCa ca = makeTestCa(dir_ / "ca");
  ProviderOptions options;
  options.certFile = ca.certFile;
  options.keyFile = ca.keyFile;
  options.port = loopbackProviderPort();
  options.deviceAnswers = {"pending", "approve"};
  ProviderProcess provider(dir_ / "provider", options);

  const auto before = onWindows({"--updatecheck=false", "whoami"}, "", ca.caFile);
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.out, "not logged in\n");

  const auto login = onWindows({"--updatecheck=false", "login", "--use-device-code"}, "", ca.caFile);
  ASSERT_EQ(login.status, 0) << login.out << login.err;
  const std::string page = provider.domain() + "/auth/realms/test/device";
  EXPECT_TRUE(login.out.starts_with("To log in, open " + page + " in a web browser on any device and enter the code "))
      << login.out;
  const std::string summary = "logged in as tester\nroles for the registry: ops (dev-2210)\nthe login holds until ";
  EXPECT_NE(login.out.find("Waiting for the login to be approved...\n" + summary), std::string::npos) << login.out;
  EXPECT_FALSE(fs::exists(dir_ / "browser.log")) << "a browser was started";
  EXPECT_EQ(entryNames(wine_.home / ".config/ombra/cli-auth").size(), 1u);

  const std::size_t requests = provider.requests().size();
  const auto who = onWindows({"--updatecheck=false", "whoami"}, "", ca.caFile);
  EXPECT_EQ(who.status, 0) << who.out << who.err;
  EXPECT_TRUE(who.out.starts_with(summary)) << who.out;
  EXPECT_NE(login.out.find(who.out), std::string::npos) << login.out << who.out;
  EXPECT_EQ(provider.requests().size(), requests);
}

// A running .exe can be renamed but not deleted: the new build takes its
// place and the run ends with the old file left beside it.
TEST_F(WindowsProgram, UpdateReplacesTheExecutableAndCannotDeleteTheRunningOne) {
  const TestCa ca = makeTestCa(dir_ / "ca");
  DownloadServer server(ca);
  const std::string current = runFromACopy();
  const std::string newBuild = "MZ new build\r\n";
  server.serve(kBuildPath, newBuild);

  // The published digest is that of the file the program runs from.
  server.serve(kBuildPath + ".checksum", sha256Hex(current) + "  tesselctl.exe\n");
  const auto same = onWindows({"update", "--updatecheck=false"}, "", ca.caFile);
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "Download URL is: " + kBuildUrl + "\nalready up-to-date\n");

  server.serve(kBuildPath + ".checksum", sha256Hex(newBuild) + "  tesselctl.exe\n");
  const auto r = onWindows({"update", "--updatecheck=false"}, "y\n", ca.caFile);
  const std::string exe = windowsPath(exe_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "Download URL is: " + kBuildUrl + "\nDo you want to update tesselctl? [Y/n]\ndownloading from " +
                       kBuildUrl + "\nrename binary to " + exe + "_old\nwriting new file " + exe + "\ndeleting " + exe +
                       "_old\nfailed to delete " + exe + "_old\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(readText(exe_) == newBuild) << "the new build is not in place";
  EXPECT_TRUE(readText(dir_ / "bin" / "tesselctl.exe_old") == current) << "the old program was changed";
  EXPECT_EQ(entryNames(dir_ / "bin"), (std::vector<std::string>{"tesselctl.exe", "tesselctl.exe_old"}));
  const auto asked = server.requests();
  EXPECT_NE(std::find(asked.begin(), asked.end(), kBuildPath), asked.end()) << ::testing::PrintToString(asked);
}

// Ctrl-C while the new build downloads: the console handler removes the
// hidden download and ends the run as Windows ends a run on Ctrl-C. Wine
// turns SIGINT into that console event.
TEST_F(WindowsProgram, CtrlCDuringTheDownloadLeavesNothingBehind) {
  const TestCa ca = makeTestCa(dir_ / "ca");
  DownloadServer server(ca);
  const std::string current = runFromACopy();
  server.serve(kBuildPath + ".checksum", sha256Hex("another build") + "  tesselctl.exe\n");
  server.stall(kBuildPath, std::string(4 << 20, 'x'));
  ProcessSpec spec = windowsSpec({"update", "--updatecheck=false"}, "y\n", ca.caFile);
  // Interrupted once the partial download sits beside the program.
  spec.whileRunning = [&](int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (entryNames(dir_ / "bin").size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGINT);
  };
  const auto r = runProcess(spec);
  // The exit code is STATUS_CONTROL_C_EXIT (0xC000013A); a Unix status keeps its low byte.
  EXPECT_EQ(r.status, 0x3A) << r.out << r.err;
  EXPECT_EQ(entryNames(dir_ / "bin"), std::vector<std::string>{"tesselctl.exe"});
  EXPECT_TRUE(readText(exe_) == current) << "the program was changed";
}

// The daily check, due without a stamp, asks the download server and stamps
// the settings file in the Windows home; the next run reads the stamp as fresh.
TEST_F(WindowsProgram, DailyCheckStampsTheSettingsFileAndThenWaits) {
  const TestCa ca = makeTestCa(dir_ / "ca");
  DownloadServer server(ca);
  server.serve(kBuildPath + ".checksum", sha256Hex(readText(exe_)) + "  tesselctl.exe\n");
  const auto first = onWindows({"version"}, "", ca.caFile);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Download URL is: " + kBuildUrl + "\nalready up-to-date\n" + kVersionLine);
  const fs::path settings = wine_.home / ".config/ombra/tessel/cache.yaml";
  const std::string stamped = readText(settings);
  // The whole stamp: the time in the form the check reads, its zone a word
  // (Wine's zone, like Windows', has a name in words, which becomes the offset).
  static const std::regex form(
      "last_update_check: (Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[1-9][0-9]? [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ([A-Za-z]+|[-+][0-9]{2,6}) [0-9]{4}\n");
  EXPECT_TRUE(std::regex_match(stamped, form)) << stamped;
  const std::size_t asked = server.requests().size();
  EXPECT_GT(asked, 0u);

  const auto second = onWindows({"version"}, "", ca.caFile);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, kVersionLine);
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_EQ(readText(settings), stamped);
}

// The stamp's zone word is the abbreviation tz gives the Windows zone:
// Wine takes its zone from the Unix TZ of the programs it starts
// (Europe/Berlin: Windows' "Central Europe Standard Time", whose words, as
// those of "W. Europe Standard Time", are CET and CEST), and the program runs
// through cmd with TZ taken out of its Windows environment, as on Windows,
// where TZ is not set. A stamp another copy wrote in that zone is read by
// its word: due after 24 hours, not before.
TEST_F(WindowsProgram, TheDailyCheckStampsAndReadsTheZonesAbbreviation) {
  const TestCa ca = makeTestCa(dir_ / "ca");
  DownloadServer server(ca);
  server.serve(kBuildPath + ".checksum", sha256Hex(readText(exe_)) + "  tesselctl.exe\n");
  const auto inBerlin = [&] {
    ProcessSpec spec = windowsSpec({}, "", ca.caFile);
    spec.argv = wineArgv(wine_, "cmd", {"/c", "set TZ=&& " + windowsPath(exe_) + " version"});
    spec.env["TZ"] = "Europe/Berlin";
    return runProcess(spec);
  };
  // What the check writes for `secondsAgo` in Berlin, in the same form.
  const auto berlinStamp = [](long secondsAgo) {
    ProcessSpec date;
    date.argv = {"/bin/date", "-d", "@" + std::to_string(std::time(nullptr) - secondsAgo), "+%a %b %-d %H:%M:%S %Z %Y"};
    date.env = {{"TZ", "Europe/Berlin"}, {"LC_ALL", "C"}};
    return runProcess(date).out;
  };
  const fs::path settings = wine_.home / ".config/ombra/tessel/cache.yaml";
  const std::string checked = "Download URL is: " + kBuildUrl + "\nalready up-to-date\n" + kVersionLine;

  const auto first = inBerlin();
  EXPECT_EQ(first.out, checked) << first.err;
  static const std::regex form(
      "last_update_check: (Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[1-9][0-9]? [0-2][0-9]:[0-5][0-9]:[0-5][0-9] (CET|CEST) 20[0-9]{2}\n");
  EXPECT_TRUE(std::regex_match(readText(settings), form)) << readText(settings);

  writeText(settings, "last_update_check: " + berlinStamp(23 * 3600));
  EXPECT_EQ(inBerlin().out, kVersionLine);
  writeText(settings, "last_update_check: " + berlinStamp(25 * 3600));
  EXPECT_EQ(inBerlin().out, checked);
  EXPECT_TRUE(std::regex_match(readText(settings), form)) << readText(settings);
}

// Both clients check the server's certificate: against another CA in
// SSL_CERT_FILE, and against the system's store when it is not set.
TEST_F(WindowsProgram, ServersOfAnUnknownCaAreRefused) {
  const TestCa serving = makeTestCa(dir_ / "ca");
  const TestCa other = makeTestCa(dir_ / "other-ca");
  const std::vector<std::string> pull = startTlsRegistry(serving);
  DownloadServer server(serving);
  const std::vector<std::string> update = {"update", "--updatecheck=false"};

  // Trusted, the channel works over TLS.
  const auto trusted = onWindows(pull, "", serving.caFile);
  EXPECT_EQ(trusted.status, 0) << trusted.out << trusted.err;
  EXPECT_EQ(trusted.out, "> tessel\\play\\x\\api\\api.proto\n> tessel\\play\\x\\base\\base.proto\n");
  fs::remove_all(work_ / "tessel");

  for (const fs::path& roots : {other.caFile, fs::path()}) {
    SCOPED_TRACE(roots.empty() ? "the system's store" : "another CA");
    const auto winPull = onWindows(pull, "", roots);
    const auto linPull = onLinux(pull, "", roots);
    EXPECT_EQ(winPull.status, 1);
    EXPECT_TRUE(linPull.out.starts_with("could not connect to the server at ")) << linPull.out;
    EXPECT_EQ(winPull.out, linPull.out);
    const auto winUpdate = onWindows(update, "", roots);
    const auto linUpdate = onLinux(update, "", roots);
    EXPECT_EQ(winUpdate.status, 1);
    EXPECT_TRUE(linUpdate.out.starts_with("could not get URL: ")) << linUpdate.out;
    EXPECT_EQ(winUpdate.out, linUpdate.out);
  }
  EXPECT_EQ(registry_->calls().size(), 1u);
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(work_ / "tessel"));
}

// An update after an update: the second replaces the "_old" copy the first
// had to leave (the program running then), and leaves its own.
TEST_F(WindowsProgram, ASecondUpdateReplacesTheOldCopyTheFirstLeft) {
  const TestCa ca = makeTestCa(dir_ / "ca");
  DownloadServer server(ca);
  const std::string original = runFromACopy();
  const std::string exe = windowsPath(exe_);
  // Real programs both, so the second update can run: data after a
  // program's image does not change what it does.
  const std::string first = original + "\nfirst release\n";
  const std::string second = original + "\nsecond release\n";
  for (const std::string* build : {&first, &second}) {
    server.serve(kBuildPath, *build);
    server.serve(kBuildPath + ".checksum", sha256Hex(*build) + "  tesselctl.exe\n");
    const std::string before = readText(exe_);
    const auto r = onWindows({"update", "--updatecheck=false"}, "y\n", ca.caFile);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("rename binary to " + exe + "_old\nwriting new file " + exe + "\ndeleting " + exe +
                                "_old\nfailed to delete " + exe + "_old\n"))
        << r.out;
    EXPECT_TRUE(readText(exe_) == *build) << "the new build is not in place";
    EXPECT_TRUE(readText(dir_ / "bin" / "tesselctl.exe_old") == before) << "the program that ran is not kept";
    EXPECT_EQ(entryNames(dir_ / "bin"), (std::vector<std::string>{"tesselctl.exe", "tesselctl.exe_old"}));
  }
}

// Names beyond ASCII in the user's profile directory (where Wine takes it
// from the prefix, never from the environment) and in --path.
TEST_F(WindowsProgram, NonAsciiProfileAndProjectPathsWork) {
  const std::string profileName =
      "J\xc3\xb6rg \xc3\x91"
      "and\xc3\xba \xe6\x97\xa5\xe6\x9c\xac";
  const fs::path profile = wine_.prefix / "drive_c" / "users" / profileName;
  fs::create_directories(profile);
  const std::string usual = "C:\\users\\" + wine_.home.filename().string();
  ASSERT_TRUE(wineReg(wine_, {"add", "HKCU\\Volatile Environment", "/v", "USERPROFILE", "/t", "REG_SZ", "/d",
                              "C:\\users\\" + profileName, "/f"}));
  struct Restore {
    const Wine& wine;
    std::string value;
    ~Restore() {
      (void)wineReg(wine,
                    {"add", "HKCU\\Volatile Environment", "/v", "USERPROFILE", "/t", "REG_SZ", "/d", value, "/f"});
    }
  } restore{wine_, usual};

  const fs::path project = dir_ / "pr\xc3\xb8ject \xe6\x97\xa5\xe6\x9c\xac";
  const auto init = onWindows({"--updatecheck=false", "init", "--path", windowsPath(project), "a.b"});
  EXPECT_EQ(init.status, 0) << init.out << init.err;
  EXPECT_EQ(init.out, "> " + windowsPath(project) + "\\tessel\\a\\b\\b.proto\n");
  EXPECT_TRUE(fs::is_regular_file(project / "tessel/a/b/b.proto"));
  // The settings file went to the profile the prefix names.
  EXPECT_TRUE(fs::is_regular_file(profile / ".config/ombra/tessel/cache.yaml"));
  EXPECT_FALSE(fs::exists(wine_.home / ".config"));

  // The daily check reads and writes its stamp there.
  const TestCa ca = makeTestCa(dir_ / "ca");
  DownloadServer server(ca);
  server.serve(kBuildPath + ".checksum", sha256Hex(readText(exe_)) + "  tesselctl.exe\n");
  const auto checked = onWindows({"version"}, "", ca.caFile);
  EXPECT_EQ(checked.out, "Download URL is: " + kBuildUrl + "\nalready up-to-date\n" + kVersionLine);
  EXPECT_TRUE(readText(profile / ".config/ombra/tessel/cache.yaml").starts_with("last_update_check: "));
  const auto fresh = onWindows({"version"}, "", ca.caFile);
  EXPECT_EQ(fresh.out, kVersionLine);
  fs::remove_all(profile);
}

// Wine's crypt32 keeps the user's certificate stores in the prefix's
// registry; a certificate put there is removed again when the case ends.
class StoredCertificate {
 public:
  StoredCertificate(const Wine& wine, std::string store, fs::path certFile)
      : wine_(wine), store_(std::move(store)), certFile_(std::move(certFile)) {
    added_ = addToCertificateStore(wine_, store_, certFile_);
  }
  ~StoredCertificate() { (void)removeFromCertificateStore(wine_, store_, certFile_); }
  const std::expected<void, std::string>& added() const { return added_; }

 private:
  const Wine& wine_;
  std::string store_;
  fs::path certFile_;
  std::expected<void, std::string> added_;
};

// Without SSL_CERT_FILE both clients trust what Windows trusts: the ROOT
// store, less the Disallowed store. The program as it ships reads
// SSL_CERT_FILE not at all.
TEST_F(WindowsProgram, BothClientsTrustTheRootStoreLessTheDisallowedOne) {
  const TestCa ca = makeTestCa(dir_ / "ca");
  const TestCa other = makeTestCa(dir_ / "other-ca");
  const std::vector<std::string> pull = startTlsRegistry(ca);
  DownloadServer server(ca);
  server.serve(kBuildPath + ".checksum", sha256Hex(readText(exe_)) + "  tesselctl.exe\n");
  const std::vector<std::string> update = {"update", "--updatecheck=false"};

  {
    StoredCertificate root(wine_, "Root", ca.caFile);
    ASSERT_TRUE(root.added()) << root.added().error();
    const auto pulled = onWindows(pull);
    EXPECT_EQ(pulled.status, 0) << pulled.out << pulled.err;
    EXPECT_EQ(pulled.out, "> tessel\\play\\x\\api\\api.proto\n> tessel\\play\\x\\base\\base.proto\n");
    fs::remove_all(work_ / "tessel");
    const auto checked = onWindows(update);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "Download URL is: " + kBuildUrl + "\nalready up-to-date\n");

    // Revoked: refused as a server of an unknown CA is refused on Linux.
    StoredCertificate disallowed(wine_, "Disallowed", ca.caFile);
    ASSERT_TRUE(disallowed.added()) << disallowed.added().error();
    const auto winPull = onWindows(pull);
    const auto linPull = onLinux(pull, "", other.caFile);
    EXPECT_EQ(winPull.status, 1);
    EXPECT_EQ(winPull.out, linPull.out);
    const auto winUpdate = onWindows(update);
    const auto linUpdate = onLinux(update, "", other.caFile);
    EXPECT_EQ(winUpdate.status, 1);
    EXPECT_EQ(winUpdate.out, linUpdate.out);
  }
  EXPECT_EQ(registry_->calls().size(), 1u);
  EXPECT_FALSE(fs::exists(work_ / "tessel"));

  if (wine_.shipped.empty()) {
    GTEST_SKIP() << "TESSELCTL_WINE_SHIPPED_EXE names no shipped program";
  }
  // The CA only in SSL_CERT_FILE: the test build takes it, the shipped one not.
  exe_ = wine_.shipped;
  const auto shipped = onWindows(pull, "", ca.caFile);
  EXPECT_EQ(shipped.status, 1) << shipped.out;
  EXPECT_EQ(shipped.out, onLinux(pull, "", other.caFile).out);
  EXPECT_EQ(registry_->calls().size(), 1u);
}

// OpenSSL looks for its configuration in a folder of Program Files, which
// any user can create on 32-bit Windows (Program Files (x86) is missing
// there); a file planted there could load an engine DLL. The program never
// reads one: with this file read, no TLS connection could be made at all.
TEST_F(WindowsProgram, AnOpensslConfigurationInProgramFilesIsNeverRead) {
  const fs::path planted = wine_.prefix / "drive_c/Program Files/OpenSSL/ssl/openssl.cnf";
  fs::create_directories(planted.parent_path());
  struct Remove {
    fs::path dir;
    ~Remove() { fs::remove_all(dir); }
  } remove{planted.parent_path().parent_path()};
  writeText(planted,
            "openssl_conf = planted\n[planted]\nalg_section = algorithms\n"
            "[algorithms]\ndefault_properties = provider=planted-nowhere\n");
  // The file does what it says when a program reads it.
  ProcessSpec loud;
  loud.argv = {"openssl", "sha256", "/dev/null"};
  loud.env = isolatedEnv(dir_ / "home");
  loud.env["OPENSSL_CONF"] = planted.string();
  EXPECT_NE(runProcess(loud).status, 0) << "the planted configuration has no effect";

  const TestCa ca = makeTestCa(dir_ / "ca");
  const std::vector<std::string> pull = startTlsRegistry(ca);
  DownloadServer server(ca);
  server.serve(kBuildPath + ".checksum", sha256Hex(readText(exe_)) + "  tesselctl.exe\n");
  const auto pulled = onWindows(pull, "", ca.caFile);
  EXPECT_EQ(pulled.status, 0) << pulled.out << pulled.err;
  const auto checked = onWindows({"update", "--updatecheck=false"}, "", ca.caFile);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "Download URL is: " + kBuildUrl + "\nalready up-to-date\n");
}

// Ctrl-C while standard output is a pipe nobody reads: the program is
// blocked writing, right after the executable's renames. The console
// handler never waits on output; it removes the temporaries and ends the
// run at once, with a program at the executable's path.
TEST_F(WindowsProgram, CtrlCWithOutputBlockedEndsPromptly) {
  const TestCa ca = makeTestCa(dir_ / "ca");
  DownloadServer server(ca);
  const std::string current = runFromACopy();
  const std::string newBuild = current + "\nblocked release\n";
  server.serve(kBuildPath, newBuild);
  server.serve(kBuildPath + ".checksum", sha256Hex(newBuild) + "  tesselctl.exe\n");
  ProcessSpec spec = windowsSpec({"update", "--updatecheck=false"}, "y\n", ca.caFile);
  spec.timeout = std::chrono::seconds(30);
  // Room for what comes before the renames, not a byte more.
  spec.outputRoom = ("Download URL is: " + kBuildUrl + "\nDo you want to update tesselctl? [Y/n]\ndownloading from " +
                     kBuildUrl + "\n")
                        .size();
  std::chrono::steady_clock::time_point interrupted;
  spec.whileRunning = [&](int pid) {
    // The download is whole (in its hidden file, or in place already); then
    // the next write blocks.
    const auto downloaded = [&] {
      for (const auto& entry : fs::directory_iterator(dir_ / "bin")) {
        if (entry.path().filename() != "tesselctl.exe_old" && fs::file_size(entry.path()) == newBuild.size()) {
          return true;
        }
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!downloaded() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    interrupted = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
  };
  const auto r = runProcess(spec);
  const auto took = std::chrono::steady_clock::now() - interrupted;
  EXPECT_FALSE(r.timedOut) << "Ctrl-C did not end the program";
  EXPECT_EQ(r.status, 0x3A) << r.out << r.err;
  EXPECT_LT(took, std::chrono::seconds(5));
  // No hidden download; the new build in place, the old one beside it.
  for (const auto& name : entryNames(dir_ / "bin")) {
    EXPECT_TRUE(name == "tesselctl.exe" || name == "tesselctl.exe_old") << name;
  }
  const std::string atPath = readText(exe_);
  EXPECT_TRUE(atPath == newBuild || atPath == current) << "no program at the executable's path";
}

// Started from the desktop (the parent is explorer.exe): the start-up runs
// first (the settings file is made), then the guard ends the run with its
// text on standard error after five seconds.
TEST_F(WindowsProgram, TheDesktopGuardComesAfterTheStartUp) {
  if (wine_.unitTests.empty()) {
    GTEST_SKIP() << "TESSELCTL_WINE_UNIT_EXE names no unit tests to play the desktop";
  }
  const fs::path shell = dir_ / "explorer.exe";
  fs::copy_file(wine_.unitTests, shell);
  ProcessSpec spec = windowsSpec({});
  spec.argv = wineArgv(wine_, shell, {"--start", windowsPath(exe_), "version", "--updatecheck=false"});
  const auto started = std::chrono::steady_clock::now();
  const auto r = runProcess(spec);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  EXPECT_TRUE(fs::is_regular_file(wine_.home / ".config/ombra/tessel/cache.yaml"));
}

}  // namespace
