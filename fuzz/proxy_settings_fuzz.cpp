// The proxy settings' readers: proxy URLs as users write them, no_proxy
// lists and the system's proxy and bypass lists. The first byte picks the
// part:
//   0  a proxy URL "<scheme>://<user information>@<rest>" from the input:
//      the choice (the proxy, or the refusal's text) is the same whatever the
//      user information holds, so no text it makes can hold a password; the
//      address handed to a client never holds an "@"; the credentials are the
//      user information read to its last "@";
//   1  a no_proxy list and a destination host: "*" and the host's own name
//      always match, and an entry added to a list that matched keeps it
//      matching (but for "*" alone);
//   2  the system's proxy and bypass lists: a choice or a refusal, never a
//      crash, and no credentials in the address handed to a client.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "dispatch.hpp"
#include "net/proxy.hpp"
#include "net/url.hpp"

namespace {

namespace proxy = tesselctl::net::proxy;

// The choice as text: the proxy and whether it carries credentials, or the
// refusal.
std::string outcome(const proxy::Choice& choice) {
  if (!choice) {
    return "refused: " + choice.error();
  }
  if (!*choice) {
    return "direct";
  }
  return (*choice)->address + " " + (*choice)->shown + ((*choice)->credentials ? " with credentials" : "");
}

void check(bool holds) {
  if (!holds) {
    __builtin_trap();
  }
}

constexpr const char* kSchemes[] = {"http://", "https://", "HTTP://", "socks5h://", "ftp://", "", "x+y.z-1://"};

void proxyUrl(FuzzedDataProvider& input) {
  const std::string scheme = kSchemes[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kSchemes) - 1)];
  const std::string userinfo = input.ConsumeRandomLengthString(64);
  std::string rest = input.ConsumeRemainingBytesAsString();
  std::erase(rest, '@');
  const std::string url = scheme + userinfo + "@" + rest;
  const std::string stand_in = scheme + "u:p@" + rest;
  for (const proxy::Client client : {proxy::Client::Http, proxy::Client::Registry}) {
    const auto settingsOf = [](const std::string& value) { return proxy::Settings{{{"https_proxy", value}}, {}, {}}; };
    const auto chosen = proxy::choose(client, "https://reg.example:443", settingsOf(url));
    if (chosen && *chosen) {
      check((*chosen)->address.find('@') == std::string::npos && (*chosen)->credentials.has_value());
      const auto colon = userinfo.find(':');
      check((*chosen)->credentials->user == tesselctl::net::url::percentDecode(userinfo.substr(0, colon)));
      check((*chosen)->credentials->password ==
            (colon == std::string::npos ? "" : tesselctl::net::url::percentDecode(userinfo.substr(colon + 1))));
    }
    // Without a scheme in front, "://" inside the user information makes
    // what comes before it the scheme: a different URL, not a leak.
    if (!scheme.empty() || userinfo.find("://") == std::string::npos) {
      check(outcome(chosen) == outcome(proxy::choose(client, "https://reg.example:443", settingsOf(stand_in))));
    }
  }
}

std::string hostOf(FuzzedDataProvider& input) {
  constexpr char kChars[] = "abcxyz019.-:_";
  std::string host;
  for (std::size_t n = input.ConsumeIntegralInRange<std::size_t>(1, 24); n > 0; --n) {
    host += kChars[input.ConsumeIntegralInRange<std::size_t>(0, sizeof kChars - 2)];
  }
  return host;
}

void noProxyList(FuzzedDataProvider& input) {
  std::string host = hostOf(input);
  const bool bracketed = host.find(':') != std::string::npos;
  const std::string url = "https://" + (bracketed ? "[" + host + "]" : host) + ":443/";
  const std::string list = input.ConsumeRandomLengthString(128);
  const std::string more = input.ConsumeRemainingBytesAsString();
  check(proxy::bypasses("*", url));
  if (!bracketed && !host.starts_with('.') && host.find("..") == std::string::npos) {
    check(proxy::bypasses(host, url));
  }
  // "*" alone is the one list that an added entry changes: in a list it is
  // no wildcard.
  std::string bare = list;
  std::erase_if(bare, [](char c) { return c == ' ' || c == '\t'; });
  if (bare != "*" && proxy::bypasses(list, url)) {
    check(proxy::bypasses(list + "," + more, url));
    check(proxy::bypasses(more + "," + list, url));
  }
}

void systemLists(FuzzedDataProvider& input) {
  const std::string bypass = input.ConsumeRandomLengthString(64);
  const std::string list = input.ConsumeRemainingBytesAsString();
  const std::string host = "reg.example";
  for (const proxy::Client client : {proxy::Client::Http, proxy::Client::Registry}) {
    const proxy::Settings settings{{}, proxy::SystemSettings{false, "", list, bypass}, {}};
    const auto chosen = proxy::choose(client, "https://" + host + ":443", settings);
    // The entries go through the reader of part 0, which shows what holds
    // for their credentials; here: host and port alone reach the client.
    if (chosen && *chosen) {
      check((*chosen)->address.find('@') == std::string::npos && (*chosen)->shown == (*chosen)->address);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tesselctl::fuzzing::runPart(data, size, {proxyUrl, noProxyList, systemLists});
}
