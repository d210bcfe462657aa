// The proxy choice from settings handed in: how each client reads the
// environment, loopback, the system's proxy and bypass lists, and what is
// printed about a proxy.
#include "util/proxy.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using tesselctl::proxy::choose;
using tesselctl::proxy::Client;
using tesselctl::proxy::Environment;
using tesselctl::proxy::ScriptAnswer;
using tesselctl::proxy::Settings;
using tesselctl::proxy::SystemSettings;

struct Case {
  const char* what;
  Client client;
  std::string url;
  Environment environment;
  std::string expected;  // "direct", or the proxy's address and " as user:password" with credentials
};

std::string outcome(Client client, const std::string& url, const Settings& settings) {
  const auto chosen = choose(client, url, settings);
  if (!chosen) {
    return "direct";
  }
  std::string text = chosen->address;
  if (chosen->credentials) {
    text += " as " + chosen->credentials->user + ":" + chosen->credentials->password;
  }
  return text;
}

constexpr Client kHttp = Client::Http;
constexpr Client kRegistry = Client::Registry;

TEST(ProxyChoice, TheEnvironmentAsEachClientReadsIt) {
  const Case cases[] = {
      {"nothing set", kHttp, "https://reg.example/x", {}, "direct"},
      {"https_proxy before HTTPS_PROXY", kHttp, "https://reg.example/x",
       {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "http://a:1"},
      {"HTTPS_PROXY alone", kHttp, "https://reg.example/x", {{"HTTPS_PROXY", "http://b:2"}}, "http://b:2"},
      {"empty counts as unset for libcurl", kHttp, "https://reg.example/x",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:2"}}, "http://b:2"},
      {"http_proxy serves http only", kHttp, "https://reg.example/x", {{"http_proxy", "http://a:1"}}, "direct"},
      {"http_proxy for http", kHttp, "http://reg.example/x", {{"http_proxy", "http://a:1"}}, "http://a:1"},
      {"https_proxy does not serve http", kHttp, "http://reg.example/x", {{"https_proxy", "http://a:1"}}, "direct"},
      {"all_proxy when no scheme's own", kHttp, "https://reg.example/x",
       {{"all_proxy", "http://c:3"}, {"ALL_PROXY", "http://d:4"}}, "http://c:3"},
      {"ALL_PROXY last", kHttp, "http://reg.example/x", {{"ALL_PROXY", "http://d:4"}}, "http://d:4"},
      {"the scheme's own before all_proxy", kHttp, "https://reg.example/x",
       {{"all_proxy", "http://c:3"}, {"https_proxy", "http://a:1"}}, "http://a:1"},
      {"no scheme: libcurl's http", kHttp, "https://reg.example/x", {{"https_proxy", "proxy.corp:3128"}},
       "proxy.corp:3128"},
      {"other schemes go to libcurl as written", kHttp, "https://reg.example/x",
       {{"https_proxy", "socks5h://s:1080"}}, "socks5h://s:1080"},
      {"credentials decoded and kept apart", kHttp, "https://reg.example/x",
       {{"https_proxy", "http://us%2Der:p%40ss:w@proxy:3128/"}}, "http://proxy:3128/ as us-er:p@ss:w"},

      {"gRPC: grpc_proxy first", kRegistry, "https://reg.example:443",
       {{"grpc_proxy", "http://g:1"}, {"https_proxy", "http://a:1"}, {"http_proxy", "http://h:1"}}, "http://g:1"},
      {"gRPC: then https_proxy", kRegistry, "https://reg.example:443",
       {{"https_proxy", "http://a:1"}, {"http_proxy", "http://h:1"}}, "http://a:1"},
      {"gRPC: http_proxy whatever the scheme", kRegistry, "https://reg.example:443", {{"http_proxy", "http://h:1"}},
       "http://h:1"},
      {"gRPC: empty means no proxy", kRegistry, "https://reg.example:443",
       {{"https_proxy", ""}, {"http_proxy", "http://h:1"}}, "direct"},
      {"gRPC reads no upper case", kRegistry, "https://reg.example:443",
       {{"HTTPS_PROXY", "http://b:2"}, {"ALL_PROXY", "http://d:4"}}, "direct"},
      {"gRPC reads no all_proxy", kRegistry, "https://reg.example:443", {{"all_proxy", "http://c:3"}}, "direct"},
      {"gRPC ignores a value without http://", kRegistry, "https://reg.example:443",
       {{"https_proxy", "proxy.corp:3128"}}, "direct"},
      {"gRPC ignores https proxies", kRegistry, "https://reg.example:443", {{"https_proxy", "https://p:1"}},
       "direct"},
      {"gRPC takes lower-case http only", kRegistry, "https://reg.example:443", {{"https_proxy", "HTTP://p:1"}},
       "direct"},
      {"gRPC: credentials, \"@\" too", kRegistry, "https://reg.example:443",
       {{"https_proxy", "http://u:p%40ss@proxy:3128"}}, "http://proxy:3128 as u:p@ss"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.client, c.url, Settings{c.environment, {}, {}}), c.expected) << c.what;
  }
}

TEST(ProxyChoice, NoProxyListsAsEachClientReadsThem) {
  const Case cases[] = {
      {"a name matches itself", kHttp, "https://example.com/", {{"no_proxy", "example.com"}}, "direct"},
      {"and its subdomains", kHttp, "https://api.example.com/", {{"no_proxy", "example.com"}}, "direct"},
      {"but not another name ending alike", kHttp, "https://notexample.com/", {{"no_proxy", "example.com"}},
       "http://p:1"},
      {"a leading dot does not count", kHttp, "https://example.com/", {{"no_proxy", ".example.com"}}, "direct"},
      {"letter case does not count", kHttp, "https://API.Example.COM/", {{"no_proxy", "example.com"}}, "direct"},
      {"a list with blanks and commas", kHttp, "https://b.test/", {{"no_proxy", "a.test , b.test"}}, "direct"},
      {"* alone matches all", kHttp, "https://any.test/", {{"no_proxy", "*"}}, "direct"},
      {"an IPv4 prefix", kHttp, "https://10.1.2.3/", {{"no_proxy", "10.0.0.0/8"}}, "direct"},
      {"outside the prefix", kHttp, "https://11.1.2.3/", {{"no_proxy", "10.0.0.0/8"}}, "http://p:1"},
      {"an empty no_proxy gives way to NO_PROXY", kHttp, "https://example.com/",
       {{"no_proxy", ""}, {"NO_PROXY", "example.com"}}, "direct"},
      {"no_proxy before NO_PROXY", kHttp, "https://example.com/",
       {{"no_proxy", "other.test"}, {"NO_PROXY", "example.com"}}, "http://p:1"},

      {"gRPC: a host that ends with an entry", kRegistry, "https://badexample.com:443",
       {{"no_proxy", "example.com"}}, "direct"},
      {"gRPC: ends with it", kRegistry, "https://api.example.com:443", {{"no_proxy", ".example.com"}}, "direct"},
      {"gRPC: no_grpc_proxy before no_proxy", kRegistry, "https://example.com:443",
       {{"no_grpc_proxy", ""}, {"no_proxy", "example.com"}}, "http://p:1"},
      {"gRPC: no_grpc_proxy", kRegistry, "https://example.com:443", {{"no_grpc_proxy", "example.com"}}, "direct"},
      {"gRPC: no NO_PROXY", kRegistry, "https://example.com:443", {{"NO_PROXY", "example.com"}}, "http://p:1"},
      {"gRPC: entries taken as written", kRegistry, "https://example.com:443", {{"no_proxy", "a.test, example.com"}},
       "http://p:1"},
  };
  for (const Case& c : cases) {
    Environment env = c.environment;
    env["https_proxy"] = "http://p:1";
    EXPECT_EQ(outcome(c.client, c.url, Settings{env, {}, {}}), c.expected) << c.what;
  }
}

TEST(ProxyChoice, LoopbackNeverGoesThroughAProxy) {
  const Environment env = {{"https_proxy", "http://p:1"}, {"http_proxy", "http://p:1"}};
  const SystemSettings system{false, "", "p:1", ""};
  const std::pair<const char*, bool> hosts[] = {
      {"localhost", true},       {"LocalHost.", true},          {"127.0.0.1", true},
      {"127.45.6.7", true},      {"127.1", true},               {"0x7f000001", true},
      {"[::1]", true},           {"[0:0:0:0:0:0:0:1]", true},   {"[::ffff:127.0.0.1]", true},
      {"0.0.0.0", false},        {"128.0.0.1", false},          {"[::2]", false},
      {"localhost.example", false}, {"[::ffff:10.0.0.1]", false},
  };
  for (const auto& [host, loopback] : hosts) {
    for (const Client client : {kHttp, kRegistry}) {
      for (const Settings& settings : {Settings{env, {}, {}}, Settings{{}, system, {}}}) {
        const std::string url = std::string("https://") + host + ":8443/x";
        EXPECT_EQ(outcome(client, url, settings), loopback ? "direct" : "http://p:1") << host;
      }
    }
  }
}

TEST(ProxyChoice, SystemSettingsWhenTheEnvironmentNamesNothing) {
  struct SystemCase {
    const char* what;
    Client client;
    std::string url;
    std::string proxy;
    std::string bypass;
    std::string expected;
  };
  const SystemCase cases[] = {
      {"one proxy for all", kHttp, "https://reg.example/", "proxy.corp:8080", "", "http://proxy.corp:8080"},
      {"and for the registry", kRegistry, "https://reg.example:443", "proxy.corp:8080", "", "http://proxy.corp:8080"},
      {"port 80 unless named", kHttp, "https://reg.example/", "proxy.corp", "", "http://proxy.corp:80"},
      {"per scheme: https", kHttp, "https://reg.example/", "http=a:80;https=b:443", "", "http://b:443"},
      {"per scheme: http", kHttp, "http://reg.example/", "http=a:80;https=b:443", "", "http://a:80"},
      {"no entry for the scheme", kHttp, "https://reg.example/", "http=a:80", "", "direct"},
      {"the scheme's own before the common one", kHttp, "https://reg.example/", "c:3128 https=b:443", "",
       "http://b:443"},
      {"a proxy URL with credentials", kHttp, "https://reg.example/", "http://u:s%21@proxy:8080", "",
       "http://proxy:8080 as u:s!"},
      {"an https proxy for libcurl", kHttp, "https://reg.example/", "https://proxy:443", "", "https://proxy:443"},
      {"but not for the registry", kRegistry, "https://reg.example:443", "https://proxy:443", "", "direct"},
      {"<local>: a name without a dot", kHttp, "https://intranet/", "p:1", "<local>", "direct"},
      {"<local>: not a name with one", kHttp, "https://intranet.corp/", "p:1", "<local>", "http://p:1"},
      {"a wildcard", kHttp, "https://x.corp.example/", "p:1", "*.corp.example", "direct"},
      {"the wildcard needs its dot", kHttp, "https://corp.example/", "p:1", "*.corp.example", "http://p:1"},
      {"an exact name, any case", kRegistry, "https://Reg.Example:443", "p:1", "other;reg.example", "direct"},
      {"an address range", kHttp, "https://10.1.2.3/", "p:1", "10.*", "direct"},
      {"a port of its own", kHttp, "https://reg.example:8443/", "p:1", "reg.example:8443", "direct"},
      {"another port", kHttp, "https://reg.example/", "p:1", "reg.example:8443", "http://p:1"},
      {"a scheme of its own", kHttp, "http://reg.example/", "p:1", "https://reg.example", "http://p:1"},
      {"an IPv6 address", kHttp, "https://[fd00::5]/", "p:1", "[fd00::5]", "direct"},
  };
  for (const SystemCase& c : cases) {
    const Settings settings{{}, SystemSettings{false, "", c.proxy, c.bypass}, {}};
    EXPECT_EQ(outcome(c.client, c.url, settings), c.expected) << c.what;
  }
  // Any variable of the environment, even one that names no proxy, leaves
  // the system's settings aside.
  const Settings both{{{"no_proxy", "other.test"}}, SystemSettings{false, "", "p:1", ""}, {}};
  EXPECT_EQ(outcome(kHttp, "https://reg.example/", both), "direct");
}

TEST(ProxyChoice, DetectionAndScriptsAnswerPerUrlElseTheFixedProxy) {
  std::vector<std::string> asked;
  const auto script = [&asked](const SystemSettings&, std::string_view url) -> std::optional<ScriptAnswer> {
    asked.emplace_back(url);
    if (url.find("inside.corp") != std::string_view::npos) {
      return ScriptAnswer{};  // DIRECT
    }
    if (url.find("unknown") != std::string_view::npos) {
      return std::nullopt;  // no script found, or it failed
    }
    return ScriptAnswer{"pac1:3128;pac2:3128", "*.skip.test"};
  };
  for (const SystemSettings& system :
       {SystemSettings{true, "", "fixed:8080", ""}, SystemSettings{false, "http://wpad/proxy.pac", "fixed:8080", ""}}) {
    const Settings settings{{}, system, script};
    EXPECT_EQ(outcome(kHttp, "https://reg.example/x", settings), "http://pac1:3128");
    EXPECT_EQ(outcome(kRegistry, "https://reg.example:443", settings), "http://pac1:3128");
    EXPECT_EQ(outcome(kHttp, "https://inside.corp/x", settings), "direct");
    EXPECT_EQ(outcome(kHttp, "https://a.skip.test/x", settings), "direct");
    EXPECT_EQ(outcome(kHttp, "https://unknown.test/x", settings), "http://fixed:8080");
    EXPECT_EQ(outcome(kHttp, "https://localhost/x", settings), "direct");
  }
  // Loopback is never asked about; fixed settings alone ask nothing.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "https://localhost/x"), 0);
  const auto before = asked.size();
  EXPECT_EQ(outcome(kHttp, "https://reg.example/x", Settings{{}, SystemSettings{false, "", "fixed:8080", ""}, script}),
            "http://fixed:8080");
  EXPECT_EQ(asked.size(), before);
}

TEST(ProxyChoice, WhatIsPrintedNeverHoldsCredentials) {
  const Environment env = {{"https_proxy", "http://agent:s3cret@proxy.corp:3128"}};
  for (const Client client : {kHttp, kRegistry}) {
    const auto chosen = choose(client, "https://reg.example:443/", Settings{env, {}, {}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->shown, "http://proxy.corp:3128");
    EXPECT_EQ(chosen->address.find("s3cret"), std::string::npos);
    EXPECT_EQ(tesselctl::proxy::throughText(*chosen), "through proxy http://proxy.corp:3128: ");
    EXPECT_EQ(tesselctl::proxy::tunnelRefusalText(407, *chosen),
              "CONNECT tunnel failed, response 407 (the proxy did not accept the credentials)");
  }
  const auto bare = choose(kHttp, "https://reg.example/", Settings{{{"https_proxy", "proxy.corp:3128"}}, {}, {}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->shown, "http://proxy.corp:3128");
  EXPECT_EQ(tesselctl::proxy::tunnelRefusalText(407, *bare),
            "CONNECT tunnel failed, response 407 (the proxy wants credentials)");
  EXPECT_EQ(tesselctl::proxy::tunnelRefusalText(403, *bare), "CONNECT tunnel failed, response 403");
  // RFC 7617's example.
  EXPECT_EQ(tesselctl::proxy::basicAuthorization({"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(tesselctl::proxy::basicAuthorization({"a", ""}), "Basic YTo=");
}

}  // namespace
