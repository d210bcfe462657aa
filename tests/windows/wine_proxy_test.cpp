// The Windows program behind a proxy set in the system's settings, under
// Wine: its build with the test peers at 0.0.0.0 (build-win-<arch>/
// proxied/tesselctl.exe, beside the loopback build that wine.hpp names; loopback
// never goes through a proxy), tinyproxy on loopback, the test registry over
// TLS and an HTTPS update server. The proxy settings are written into the
// prefix's registry where Windows keeps them and WinHTTP reads them, the
// binary value DefaultConnectionSettings under
//   HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections
// and removed after each case. No proxy variable is set unless a case says so.
//
// What Wine cannot show: automatic detection (WPAD) on a real network, which
// needs a DHCP server or a DNS domain that names a script. A case below hands
// the script's address over in the settings instead.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <gtest/gtest.h>

#include "download_server.hpp"
#include "loopback_port.hpp"
#include "process.hpp"
#include "registry_process.hpp"
#include "serving_thread.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"
#include "tinyproxy.hpp"
#include "update_server.hpp"
#include "wine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::testing;

const std::string kConnections = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const std::string kBuildPath = "/builds/tesselctl/windows-" + programArchWord();
const std::string kUpdateBase = "https://0.0.0.0:" + std::to_string(TESSELCTL_TEST_UPDATE_PORT);

// The flags of DefaultConnectionSettings, as the Internet Options set them.
enum ConnectionFlags : std::uint32_t {
  kDirect = 1,      // always set
  kProxy = 2,       // "Use a proxy server"
  kScript = 4,      // "Use setup script"
  kAutoDetect = 8,  // "Automatically detect settings"
};

// DefaultConnectionSettings in hexadecimal, as reg.exe takes it: a version
// (0x46), a change counter and the flags, then the proxy, the bypass list
// and the script's address, each a length and its bytes (all numbers
// little-endian), then the detection state that Windows keeps after them.
std::string connectionSettings(std::uint32_t flags, const std::string& proxy, const std::string& bypass,
                               const std::string& script) {
  std::string bytes;
  const auto word = [&bytes](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  word(0x46);
  word(1);
  word(flags);
  for (const std::string* text : {&proxy, &bypass, &script}) {
    word(static_cast<std::uint32_t>(text->size()));
    bytes += *text;
  }
  bytes += std::string(32, '\0');
  std::string hex;
  for (const char c : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

class WindowsProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = wineFromEnvironment();
    if (!found) {
      GTEST_SKIP() << found.error();
    }
    wine_ = std::move(*found);
    exe_ = wine_.exe.parent_path().parent_path() / "proxied" / "tesselctl.exe";
    if (!fs::is_regular_file(exe_)) {
      GTEST_SKIP() << exe_.string() << " is missing: build the target tesselctl_proxied as well";
    }
    fs::remove_all(wine_.home / ".config");
    fs::create_directories(home_);
    fs::create_directories(work_);
    storeTessel(store_, "play.x", "x.proto", "syntax = \"proto3\";\n\npackage play.x;\n");
    RegistryOptions options;
    options.storeDir = store_;
    options.certFile = ca_.certFile;
    options.keyFile = ca_.keyFile;
    registry_.emplace(dir_ / "registry", options);
    // The checksum of the program itself: update ends with "already up-to-date".
    updates_.emplace(ca_);
    updates_->serve(kBuildPath + ".checksum", sha256Hex(readText(exe_)) + "  tesselctl\n");
    proxy_.emplace(dir_ / "proxy");
  }
  void TearDown() override {
    if (wine_.home.empty()) {
      return;
    }
    fs::remove_all(wine_.home / ".config");
    if (settingsWritten_) {
      const auto removed = wineReg(wine_, {"delete", kConnections, "/v", "DefaultConnectionSettings", "/f"});
      EXPECT_TRUE(removed) << removed.error();
    }
  }

  void setSystemProxy(std::uint32_t flags, const std::string& proxy, const std::string& bypass = "",
                      const std::string& script = "") {
    const auto written = wineReg(wine_, {"add", kConnections, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                                         "/d", connectionSettings(kDirect | flags, proxy, bypass, script), "/f"});
    ASSERT_TRUE(written) << written.error();
    settingsWritten_ = true;
  }

  ProcessResult onWindows(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    ProcessSpec spec;
    spec.argv = wineArgv(wine_, exe_, args);
    spec.cwd = work_;
    spec.env = wineEnv(wine_, home_, ca_.caFile);
    spec.env.insert(env.begin(), env.end());
    return runProcess(spec);
  }
  ProcessResult pull(const std::map<std::string, std::string>& env = {}) {
    return onWindows({"--updatecheck=false", "--address", remote(), "pull", "play.x"}, env);
  }
  ProcessResult update(const std::map<std::string, std::string>& env = {}) {
    return onWindows({"update", "--updatecheck=false"}, env);
  }

  std::string remote() const { return "0.0.0.0:" + std::to_string(registry_->port()); }
  // What the proxy saw of one pull and one update.
  std::vector<std::string> bothTunnels() const {
    const std::string toUpdates = "CONNECT 0.0.0.0:" + std::to_string(TESSELCTL_TEST_UPDATE_PORT);
    return {"CONNECT " + remote(), toUpdates, toUpdates};
  }
  static std::string upToDate() { return "Download URL is: " + kUpdateBase + kBuildPath + "\nalready up-to-date\n"; }

  TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path work_ = dir_ / "work";
  fs::path store_ = dir_ / "store";
  TestCa ca_ = makeTestCa(dir_ / "ca");
  Wine wine_;
  fs::path exe_;
  std::optional<RegistryProcess> registry_;
  std::optional<DownloadServer> updates_;
  std::optional<Tinyproxy> proxy_;
  bool settingsWritten_ = false;
};

TEST_F(WindowsProxy, TheSystemsProxyCarriesPullAndUpdate) {
  setSystemProxy(kProxy, "127.0.0.1:" + std::to_string(proxy_->port()), "<local>");
  const auto pulled = pull();
  EXPECT_EQ(pulled.status, 0) << pulled.out << pulled.err;
  EXPECT_EQ(pulled.out, "> tessel\\play\\x\\x.proto\n");
  const auto updated = update();
  EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
  EXPECT_EQ(updated.out, upToDate());
  EXPECT_EQ(proxy_->requests(), bothTunnels());
  EXPECT_EQ(registry_->calls().size(), 1u);

  // A failure on the way names the system's proxy.
  const std::string unreachable = "127.0.0.1:" + std::to_string(unusedLoopbackPort());
  setSystemProxy(kProxy, unreachable);
  const auto failed = update();
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.out.starts_with("could not get URL: GET " + kUpdateBase +
                                     "/url-schema.json: through proxy http://" + unreachable +
                                     ": could not connect to the proxy: "))
      << failed.out;
}

TEST_F(WindowsProxy, AVariableWinsOverTheSystemsSettings) {
  // The system's proxy does not listen: only the variable's can serve.
  setSystemProxy(kProxy, "127.0.0.1:" + std::to_string(unusedLoopbackPort()));
  const std::map<std::string, std::string> env = {{"https_proxy", proxy_->url()}};
  const auto pulled = pull(env);
  EXPECT_EQ(pulled.status, 0) << pulled.out << pulled.err;
  const auto updated = update(env);
  EXPECT_EQ(updated.out, upToDate()) << updated.err;
  EXPECT_EQ(proxy_->requests(), bothTunnels());
}

// The system's settings are read by the same rule for both clients: an https
// proxy, which the registry channel cannot speak to, fails pull and names the
// proxy instead of sending the registry direct.
TEST_F(WindowsProxy, AnHttpsProxyOfTheSystemFailsTheChannelNeverGoingDirect) {
  const std::string proxy = "https://127.0.0.1:" + std::to_string(proxy_->port());
  setSystemProxy(kProxy, proxy);
  const auto pulled = pull();
  EXPECT_EQ(pulled.status, 1);
  EXPECT_EQ(pulled.out, "error connecting to remote: through proxy " + proxy +
                            ": the registry channel speaks to http proxies only, not https; name an http proxy for "
                            "it in grpc_proxy\n");
  EXPECT_TRUE(registry_->calls().empty());
  EXPECT_EQ(proxy_->requests(), std::vector<std::string>{});
}

TEST_F(WindowsProxy, ABypassEntrySendsADestinationDirect) {
  setSystemProxy(kProxy, "127.0.0.1:" + std::to_string(proxy_->port()), "<local>;0.0.0.*");
  const auto pulled = pull();
  EXPECT_EQ(pulled.status, 0) << pulled.out << pulled.err;
  const auto updated = update();
  EXPECT_EQ(updated.out, upToDate()) << updated.err;
  EXPECT_EQ(proxy_->requests(), std::vector<std::string>{});
  EXPECT_EQ(registry_->calls().size(), 1u);
}

// WinHttpGetProxyForUrl runs the setup script for each destination: here it
// sends the registry through the proxy and the update server direct.
TEST_F(WindowsProxy, ASetupScriptChoosesPerDestination) {
  httplib::Server scripts;
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (shExpMatch(url, \"*:" +
      std::to_string(registry_->port()) +
      "*\"))\n"
      "    return \"PROXY 127.0.0.1:" +
      std::to_string(proxy_->port()) +
      "\";\n"
      "  return \"DIRECT\";\n"
      "}\n";
  scripts.Get("/proxy.pac", [&script](const httplib::Request&, httplib::Response& res) {
    res.set_content(script, "application/x-ns-proxy-autoconfig");
  });
  const int port = scripts.bind_to_any_port("127.0.0.1");
  ServingThread<httplib::Server> serving(scripts);
  // A fixed proxy that does not listen: the script's answers come first.
  setSystemProxy(kScript | kProxy, "127.0.0.1:" + std::to_string(unusedLoopbackPort()), "",
                 "http://127.0.0.1:" + std::to_string(port) + "/proxy.pac");
  const auto pulled = pull();
  EXPECT_EQ(pulled.status, 0) << pulled.out << pulled.err;
  const auto updated = update();
  EXPECT_EQ(updated.out, upToDate()) << updated.err;
  EXPECT_EQ(proxy_->requests(), std::vector<std::string>{"CONNECT " + remote()});
}

}  // namespace
