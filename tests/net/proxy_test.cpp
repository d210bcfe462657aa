// The proxy choice from settings handed in: how each client reads the
// environment, loopback, the system's proxy and bypass lists, and what is
// printed about a proxy.
#include "net/proxy.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using tesselctl::net::proxy::choose;
using tesselctl::net::proxy::Client;
using tesselctl::net::proxy::Environment;
using tesselctl::net::proxy::ScriptAnswer;
using tesselctl::net::proxy::Settings;
using tesselctl::net::proxy::SystemSettings;

struct Case {
  const char* what;
  std::string url;
  Environment environment;
  // "direct", the proxy's address and " as user:password" with credentials,
  // or "refused: " and the text of the refusal.
  std::string http;
  // The same for the registry channel; "" for the same as `http`.
  std::string registry = "";
};

std::string outcome(Client client, const std::string& url, const Settings& settings) {
  const auto chosen = choose(client, url, settings);
  if (!chosen) {
    return "refused: " + chosen.error();
  }
  if (!*chosen) {
    return "direct";
  }
  std::string text = (*chosen)->address;
  if ((*chosen)->credentials) {
    text += " as " + (*chosen)->credentials->user + ":" + (*chosen)->credentials->password;
  }
  return text;
}

constexpr Client kHttp = Client::Http;
constexpr Client kRegistry = Client::Registry;

// Each case for both clients: one rule, so the same answer unless the row
// says otherwise (the channel's own variables, the proxies it cannot use).
void expectCases(std::initializer_list<Case> cases, const Environment& common = {}) {
  for (const Case& c : cases) {
    Environment env = common;
    for (const auto& [name, value] : c.environment) {
      env[name] = value;
    }
    const Settings settings{env, {}, {}};
    EXPECT_EQ(outcome(kHttp, c.url, settings), c.http) << c.what;
    EXPECT_EQ(outcome(kRegistry, c.url, settings), c.registry.empty() ? c.http : c.registry) << c.what;
  }
}

TEST(ProxyChoice, OneReadingOfTheEnvironmentForBothClients) {
  expectCases({
      {"nothing set", "https://reg.example:443", {}, "direct"},
      {"https_proxy before HTTPS_PROXY",
       "https://reg.example:443",
       {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       "http://a:1"},
      {"HTTPS_PROXY alone", "https://reg.example:443", {{"HTTPS_PROXY", "http://b:2"}}, "http://b:2"},
      {"empty counts as unset",
       "https://reg.example:443",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:2"}},
       "http://b:2"},
      {"http_proxy serves http only", "https://reg.example:443", {{"http_proxy", "http://a:1"}}, "direct"},
      {"http_proxy for http", "http://reg.example:80", {{"http_proxy", "http://a:1"}}, "http://a:1"},
      {"https_proxy does not serve http", "http://reg.example:80", {{"https_proxy", "http://a:1"}}, "direct"},
      {"all_proxy when no scheme's own",
       "https://reg.example:443",
       {{"all_proxy", "http://c:3"}, {"ALL_PROXY", "http://d:4"}},
       "http://c:3"},
      {"ALL_PROXY last", "http://reg.example:80", {{"ALL_PROXY", "http://d:4"}}, "http://d:4"},
      {"the scheme's own before all_proxy",
       "https://reg.example:443",
       {{"all_proxy", "http://c:3"}, {"https_proxy", "http://a:1"}},
       "http://a:1"},
      {"no scheme means http",
       "https://reg.example:443",
       {{"https_proxy", "proxy.corp:3128"}},
       "http://proxy.corp:3128"},
      {"scheme in any letter case", "https://reg.example:443", {{"https_proxy", "HTTP://p:1"}}, "http://p:1"},
      {"default ports", "https://reg.example:443", {{"https_proxy", "proxy.corp"}}, "http://proxy.corp:1080"},
      {"a trailing slash or path means nothing",
       "https://reg.example:443",
       {{"https_proxy", "http://p:8080/x?y"}},
       "http://p:8080"},
      {"an IPv6 proxy", "https://reg.example:443", {{"https_proxy", "http://[fd00::1]:3128"}}, "http://[fd00::1]:3128"},
      {"an https proxy: the channel cannot, and says so",
       "https://reg.example:443",
       {{"https_proxy", "https://p"}},
       "https://p:443",
       "refused: through proxy https://p:443: the registry channel speaks to http proxies only, not https; name an "
       "http proxy for it in grpc_proxy"},
      {"socks for the HTTP client only",
       "https://reg.example:443",
       {{"https_proxy", "socks5h://s"}},
       "socks5h://s:1080",
       "refused: through proxy socks5h://s:1080: the registry channel speaks to http proxies only, not socks5h; "
       "name an http proxy for it in grpc_proxy"},
      {"an unknown scheme: neither",
       "https://reg.example:443",
       {{"https_proxy", "ftp://p:21"}},
       "refused: through proxy ftp://p:21: no proxy of the scheme ftp can be used (http, https, socks4, socks4a, "
       "socks5 and socks5h can)"},
      {"the channel's grpc_proxy first",
       "https://reg.example:443",
       {{"grpc_proxy", "http://g:1"}, {"https_proxy", "socks5://a:1"}},
       "socks5://a:1",
       "http://g:1"},
      {"grpc_proxy set but empty: the channel goes direct",
       "https://reg.example:443",
       {{"grpc_proxy", ""}, {"https_proxy", "http://a:1"}},
       "http://a:1",
       "direct"},
  });
}

TEST(ProxyChoice, CredentialsRunToTheLastAtAndAreNeverShown) {
  // Each password as a user types it and percent-encoded; what the proxy is
  // sent is the decoded one.
  const std::pair<std::string, std::string> passwords[] = {
      {"se/cret", "se/cret"},     {"why?not", "why?not"},   {"a#b", "a#b"},     {"p@ss", "p@ss"},
      {"p%40ss", "p@ss"},         {"s%2Fx%3F%23", "s/x?#"}, {"c:lon", "c:lon"}, {"", ""},
      {"cr%0D%0Alf", "cr\r\nlf"}, {"sp ace%20", "sp ace "}, {"100%", "100%"},   {"x%zz", "x%zz"},
  };
  for (const auto& [typed, sent] : passwords) {
    for (const Client client : {kHttp, kRegistry}) {
      const Environment env = {{"https_proxy", "http://alice:" + typed + "@127.0.0.1:41810"}};
      const auto chosen = choose(client, "https://reg.example:443", Settings{env, {}, {}});
      ASSERT_TRUE(chosen && *chosen) << typed;
      EXPECT_EQ((*chosen)->address, "http://127.0.0.1:41810") << typed;
      EXPECT_EQ((*chosen)->shown, "http://127.0.0.1:41810") << typed;
      ASSERT_TRUE((*chosen)->credentials) << typed;
      EXPECT_EQ((*chosen)->credentials->user, "alice") << typed;
      EXPECT_EQ((*chosen)->credentials->password, sent) << typed;
    }
  }
  // A user name with "@" itself, percent-encoded or not; no password.
  expectCases({
      {"user with @",
       "https://reg.example:443",
       {{"https_proxy", "http://me@corp:pw@p:1"}},
       "http://p:1 as me@corp:pw"},
      {"user alone", "https://reg.example:443", {{"https_proxy", "http://me%40corp@p:1"}}, "http://p:1 as me@corp:"},
      {"scheme-less with credentials",
       "https://reg.example:443",
       {{"https_proxy", "u:p://x@p:1"}},
       "http://p:1 as u:p://x"},
  });
}

TEST(ProxyChoice, AProxyUrlThatCannotBeReadIsRefusedWithoutItsCredentials) {
  const std::string in = " in https_proxy cannot be read: ";
  expectCases({
      {"no host",
       "https://reg.example:443",
       {{"https_proxy", "http://alice:se-cret@"}},
       "refused: the proxy URL" + in + "no host"},
      {"no host after the credentials",
       "https://reg.example:443",
       {{"https_proxy", "http://alice:se-cret@:3128"}},
       "refused: the proxy URL" + in + "no host"},
      {"a password without its @",
       "https://reg.example:443",
       {{"https_proxy", "http://alice:se-cret"}},
       "refused: the proxy URL" + in + "the port is no number from 1 to 65535"},
      {"a host with a blank",
       "https://reg.example:443",
       {{"https_proxy", "http://u:se-cret@pro xy:1"}},
       "refused: the proxy URL" + in + "the host is no name or address"},
      {"a port out of range",
       "https://reg.example:443",
       {{"https_proxy", "http://u:se-cret@p:65536"}},
       "refused: the proxy URL" + in + "the port is no number from 1 to 65535"},
      {"port 0",
       "https://reg.example:443",
       {{"https_proxy", "p:0"}},
       "refused: the proxy URL" + in + "the port is no number from 1 to 65535"},
      {"a bracket left open",
       "https://reg.example:443",
       {{"https_proxy", "http://u:se-cret@[fd00::1:3128"}},
       "refused: the proxy URL" + in + "the host is no IPv6 address"},
      {"CR and LF",
       "https://reg.example:443",
       {{"https_proxy", "http://u:se-cret@p\r\n:1"}},
       "refused: the proxy URL" + in + "the host is no name or address"},
  });
}

TEST(ProxyChoice, NoProxyByWholeLabelsAddressesAndRanges) {
  const std::string proxied = "http://p:1";
  expectCases(
      {
          {"a name matches itself", "https://corp.example:443", {{"no_proxy", "corp.example"}}, "direct"},
          {"and its subdomains", "https://x.corp.example:443", {{"no_proxy", "corp.example"}}, "direct"},
          {"a leading dot the same", "https://corp.example:443", {{"no_proxy", ".corp.example"}}, "direct"},
          {"a leading dot, a subdomain", "https://x.corp.example:443", {{"no_proxy", ".corp.example"}}, "direct"},
          {"never another name ending alike", "https://evilcorp.example:443", {{"no_proxy", "corp.example"}}, proxied},
          {"nor part of a label", "https://registry.test:443", {{"no_proxy", "gistry.test"}}, proxied},
          {"nor a shorter name", "https://example:443", {{"no_proxy", "corp.example"}}, proxied},
          {"letter case and trailing dots do not count",
           "https://API.Corp.Example.:443",
           {{"no_proxy", "corp.example."}},
           "direct"},
          {"a list with blanks and commas", "https://b.test:443", {{"no_proxy", " a.test , b.test"}}, "direct"},
          {"blanks alone separate too", "https://b.test:443", {{"no_proxy", "a.test b.test"}}, "direct"},
          {"* alone matches all", "https://any.test:443", {{"no_proxy", "*"}}, "direct"},
          {"* with blanks", "https://any.test:443", {{"no_proxy", " * "}}, "direct"},
          {"* inside a list is no wildcard", "https://any.test:443", {{"no_proxy", "a.test,*"}}, proxied},
          {"the destination's port does not count",
           "https://corp.example:8443",
           {{"no_proxy", "corp.example"}},
           "direct"},
          {"an entry with a port matches nothing",
           "https://corp.example:8443",
           {{"no_proxy", "corp.example:8443"}},
           proxied},
          {"an IPv4 address", "https://10.1.2.3:443", {{"no_proxy", "10.1.2.3"}}, "direct"},
          {"an IPv4 range", "https://10.1.2.3:443", {{"no_proxy", "10.0.0.0/8"}}, "direct"},
          {"outside the range", "https://11.1.2.3:443", {{"no_proxy", "10.0.0.0/8"}}, proxied},
          {"a /0 range", "https://11.1.2.3:443", {{"no_proxy", "0.0.0.0/0"}}, "direct"},
          {"a range that is no number", "https://10.1.2.3:443", {{"no_proxy", "10.0.0.0/x"}}, proxied},
          {"an address is not matched as a name", "https://110.1.2.3:443", {{"no_proxy", "10.1.2.3"}}, proxied},
          {"a name entry is not matched against an address", "https://10.1.2.3:443", {{"no_proxy", "2.3"}}, proxied},
          {"an IPv6 address", "https://[fd00::5]:443", {{"no_proxy", "fd00::5"}}, "direct"},
          {"written another way", "https://[fd00:0::5]:443", {{"no_proxy", "[fd00::0:5]"}}, "direct"},
          {"an IPv6 range", "https://[fd00::5]:443", {{"no_proxy", "fd00::/8"}}, "direct"},
          {"outside it", "https://[fe80::5]:443", {{"no_proxy", "fd00::/8"}}, proxied},
          {"an empty no_proxy gives way to NO_PROXY",
           "https://corp.example:443",
           {{"no_proxy", ""}, {"NO_PROXY", "corp.example"}},
           "direct"},
          {"no_proxy before NO_PROXY",
           "https://corp.example:443",
           {{"no_proxy", "other.test"}, {"NO_PROXY", "corp.example"}},
           proxied},
          {"the channel's no_grpc_proxy first, even empty",
           "https://corp.example:443",
           {{"no_grpc_proxy", ""}, {"no_proxy", "corp.example"}},
           "direct",
           proxied},
          {"no_grpc_proxy for the channel alone",
           "https://corp.example:443",
           {{"no_grpc_proxy", "corp.example"}},
           proxied,
           "direct"},
          {"an exception before an unreadable proxy",
           "https://corp.example:443",
           {{"https_proxy", "http://u:p@"}, {"no_proxy", "corp.example"}},
           "direct"},
      },
      {{"https_proxy", "http://p:1"}});
  EXPECT_TRUE(tesselctl::net::proxy::bypasses("corp.example", "https://x.corp.example/"));
  EXPECT_FALSE(tesselctl::net::proxy::bypasses("corp.example", "https://evilcorp.example/"));
}

TEST(ProxyChoice, LoopbackNeverGoesThroughAProxy) {
  const Environment env = {{"https_proxy", "http://p:1"}, {"http_proxy", "http://p:1"}};
  const SystemSettings system{false, "", "p:1", ""};
  const std::pair<const char*, bool> hosts[] = {
      {"localhost", true},
      {"LocalHost.", true},
      {"127.0.0.1", true},
      {"127.45.6.7", true},
      {"127.1", true},
      {"0x7f000001", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"0.0.0.0", false},
      {"128.0.0.1", false},
      {"[::2]", false},
      {"localhost.example", false},
      {"[::ffff:10.0.0.1]", false},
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
      {"the registry channel cannot use it and says so, never going direct", kRegistry, "https://reg.example:443",
       "https://proxy:443", "",
       "refused: through proxy https://proxy:443: the registry channel speaks to http proxies only, not https; name "
       "an http proxy for it in grpc_proxy"},
      {"an entry that cannot be read", kRegistry, "https://reg.example:443", "http://u:p@", "",
       "refused: the proxy URL in the system's proxy settings cannot be read: no host"},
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
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ((*chosen)->shown, "http://proxy.corp:3128");
    EXPECT_EQ((*chosen)->address.find("s3cret"), std::string::npos);
    EXPECT_EQ(tesselctl::net::proxy::throughText(**chosen), "through proxy http://proxy.corp:3128: ");
    EXPECT_EQ(tesselctl::net::proxy::tunnelRefusalText(407, **chosen),
              "CONNECT tunnel failed, response 407 (the proxy did not accept the credentials)");
  }
  const auto chosen = choose(kHttp, "https://reg.example/", Settings{{{"https_proxy", "proxy.corp:3128"}}, {}, {}});
  ASSERT_TRUE(chosen && *chosen);
  const auto& bare = **chosen;
  EXPECT_EQ(bare.shown, "http://proxy.corp:3128");
  EXPECT_EQ(tesselctl::net::proxy::tunnelRefusalText(407, bare),
            "CONNECT tunnel failed, response 407 (the proxy wants credentials)");
  EXPECT_EQ(tesselctl::net::proxy::tunnelRefusalText(403, bare), "CONNECT tunnel failed, response 403");
  // RFC 7617's example.
  EXPECT_EQ(tesselctl::net::proxy::basicAuthorization({"Aladdin", "open sesame"}),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(tesselctl::net::proxy::basicAuthorization({"a", ""}), "Basic YTo=");
}

}  // namespace
