// The choice itself, from settings handed in: no environment, no system
// calls, so that every rule can be shown by a table.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "util/ascii.hpp"
#include "util/base64.hpp"
#include "util/ip_address.hpp"
#include "util/loopback.hpp"
#include "proxy.hpp"
#include "url.hpp"

namespace tesselctl::net::proxy {
namespace {

using ip::dottedQuadOf;
using ip::ipv6Of;

// Where a request goes, as both clients see it.
struct Destination {
  std::string scheme;  // lower-case
  std::string host;    // as written, an IPv6 address without its brackets
  bool ipv6 = false;   // the host was written in brackets
  std::string port;    // as written, else the scheme's default
};

std::optional<Destination> destinationOf(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return std::nullopt;
  }
  Destination d;
  d.scheme = ascii::lowerCase(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  auto split = url::splitAuthority(authority);
  if (!split || split->host.empty()) {
    return std::nullopt;
  }
  d.host = std::move(split->host);
  d.ipv6 = split->bracketed;
  const std::string& port = split->port;
  d.port = !port.empty() ? port : d.scheme == "https" ? "443" : d.scheme == "http" ? "80" : "";
  return d;
}

bool isLoopback(const Destination& d) {
  return loopback::isLoopbackHost(d.host, d.ipv6 ? loopback::Written::InBrackets : loopback::Written::Plain);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii::lowerCase(a) == ascii::lowerCase(b);
}

// ---- the exception list ----

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "example.com" or "api.example.com" for `domain` "example.com", but not
// "notexample.com": whole labels only.
bool isNameOrSubdomain(std::string_view name, std::string_view domain) {
  if (domain.empty()) {
    return false;
  }
  if (name.size() == domain.size()) {
    return equalIgnoringCase(name, domain);
  }
  // The character before the suffix must be a dot: for "api.example.com" and "example.com" it is
  // index 15 - 11 - 1 = 3, a dot; for "notexample.com" index 2, a "t". The size test comes first
  // so that the subtraction cannot wrap.
  return name.size() > domain.size() && name[name.size() - domain.size() - 1] == '.' &&
         equalIgnoringCase(name.substr(name.size() - domain.size()), domain);
}

// Whether the first `bits` bits of two addresses of the same length agree.
template <std::size_t N>
bool samePrefix(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b, unsigned bits) {
  for (std::size_t i = 0; i < N && bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if (((a[i] ^ b[i]) & mask) != 0) {
      return false;
    }
    bits -= take;
  }
  return true;
}

std::array<std::uint8_t, 4> bytesOf(std::uint32_t v4) {
  return {static_cast<std::uint8_t>(v4 >> 24), static_cast<std::uint8_t>(v4 >> 16), static_cast<std::uint8_t>(v4 >> 8),
          static_cast<std::uint8_t>(v4)};
}

// An address entry ("10.0.0.0/8", "fd00::1") against an address host; an
// entry that is no address of the host's family, or whose prefix length is no
// number within the address, matches nothing.
bool addressMatches(std::string_view entry, const std::optional<std::uint32_t>& v4,
                    const std::optional<std::array<std::uint8_t, 16>>& v6) {
  std::string_view network = entry;
  std::optional<unsigned> bits;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    network = entry.substr(0, slash);
    const std::string_view digits = entry.substr(slash + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits must be used up: "/8x", a bare "/" and a number too large for unsigned drop the
    // whole entry instead of falling back to a full-length match.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return false;
    }
    bits = value;
  }
  // Exactly one of `v4` and `v6` must hold a value; the IPv6 path below dereferences `v6`
  // unchecked. An entry without a prefix length compares all 32 or 128 bits, so it names a single
  // address.
  if (v4) {
    const auto check = dottedQuadOf(network);
    const unsigned length = bits.value_or(32);
    return check && length <= 32 && samePrefix(bytesOf(*v4), bytesOf(*check), length);
  }
  if (network.starts_with('[') && network.ends_with(']')) {
    network = network.substr(1, network.size() - 2);
  }
  const auto check = ipv6Of(network);
  const unsigned length = bits.value_or(128);
  return check && length <= 128 && samePrefix(*v6, *check, length);
}

bool destinationBypasses(const Destination& d, std::string_view list) {
  std::string_view trimmed = list;
  while (!trimmed.empty() && isBlank(trimmed.front())) {
    trimmed.remove_prefix(1);
  }
  while (!trimmed.empty() && isBlank(trimmed.back())) {
    trimmed.remove_suffix(1);
  }
  // Tested on the whole list, before the host is parsed. As one entry among several, "*" is no
  // wildcard: it is compared like any other name or address.
  if (trimmed == "*") {
    return true;
  }
  const auto v6 = d.ipv6 ? ipv6Of(d.host) : std::nullopt;
  const auto v4 = d.ipv6 ? std::nullopt : dottedQuadOf(d.host);
  if (d.ipv6 && !v6) {
    return false;
  }
  std::string_view name = d.host;
  if (!v4 && !v6 && name.ends_with('.')) {
    name.remove_suffix(1);
  }
  std::size_t p = 0;
  while (p < list.size()) {
    const auto end = list.find_first_of(", \t", p);
    std::string_view entry = list.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    p = end == std::string_view::npos ? list.size() : end + 1;
    if (entry.empty()) {
      continue;
    }
    if (v4 || v6) {
      if (addressMatches(entry, v4, v6)) {
        return true;
      }
      continue;
    }
    // The host lost its trailing dot above, so the entry loses its own too; with the leading dot
    // gone as well, ".corp.example." and "corp.example" are the same rule. At most one dot is
    // taken at each end.
    if (entry.ends_with('.')) {
      entry.remove_suffix(1);
    }
    if (entry.starts_with('.')) {
      entry.remove_prefix(1);
    }
    if (isNameOrSubdomain(name, entry)) {
      return true;
    }
  }
  return false;
}

// ---- the proxy URL ----

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || (c >= '0' && c <= '9'); }

bool isSchemeText(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) { return isAlnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool isHostName(std::string_view host) {
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_'; });
}

constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

// Reads a proxy URL "[scheme://][user[:password]@]host[:port][/...]". The
// user information runs to the last "@", so that "/", "?", "#" and "@" in a
// password work as typed. `where` names the setting in the refusal, which
// shows nothing of the URL: a part that cannot be read may be a user name or
// a password that lost its "@". `defaultPort` replaces the scheme's own default (Windows'
// settings mean port 80).
Choice readProxyUrl(std::string_view text, std::string_view where, std::string_view defaultPort = "") {
  const auto refused = [where](std::string_view why) -> Choice {
    return std::unexpected("the proxy URL in " + std::string(where) + " cannot be read: " + std::string(why));
  };
  Proxy proxy;
  proxy.scheme = "http";
  if (const auto sep = text.find("://"); sep != std::string_view::npos && isSchemeText(text.substr(0, sep))) {
    proxy.scheme = ascii::lowerCase(text.substr(0, sep));
    text.remove_prefix(sep + 3);
  }
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = text.substr(0, at);
    // Split at the first colon and before decoding, so a password may hold colons as typed, while
    // a colon in the user name has to be written %3A. Without a colon the whole text is the user
    // name and the password is empty.
    const auto colon = userinfo.find(':');
    const std::string_view password = colon == std::string_view::npos ? "" : userinfo.substr(colon + 1);
    proxy.credentials = Credentials{url::percentDecode(userinfo.substr(0, colon)), url::percentDecode(password)};
    text.remove_prefix(at + 1);
  }
  // A path, query or fragment means nothing to a proxy.
  text = text.substr(0, text.find_first_of("/?#"));
  std::string_view host = text;
  std::string_view port;
  bool bracketed = false;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || !ipv6Of(text.substr(1, close - 1))) {
      return refused("the host is no IPv6 address");
    }
    host = text.substr(0, close + 1);
    bracketed = true;
    const std::string_view after = text.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return refused("text after the host");
    }
    port = after.empty() ? "" : after.substr(1);
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    // Cut at the first colon, so an IPv6 address without brackets is refused: "fd00::1" gives the
    // host "fd00" and the port ":1", which is no number.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) {
    return refused("no host");
  }
  if (!bracketed && !isHostName(host)) {
    return refused("the host is no name or address");
  }
  const std::string scheme = proxy.scheme;
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return refused("the port is no number from 1 to 65535");
    }
  }
  std::string portText(port);
  if (portText.empty()) {
    portText = !defaultPort.empty() ? std::string(defaultPort) : scheme == "https" ? "443" : "1080";
  } else {
    // The check above has bounded the value to 1 to 65535, so stoul cannot throw; the round trip
    // drops leading zeros ("08080" becomes "8080").
    portText = std::to_string(std::stoul(portText));
  }
  proxy.address = scheme + "://" + std::string(host) + ":" + portText;
  proxy.shown = proxy.address;
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) {
    return std::unexpected(throughText(proxy) + "no proxy of the scheme " + scheme +
                           " can be used (http, https, socks4, socks4a, socks5 and socks5h can)");
  }
  return proxy;
}

// What a client can speak to: the HTTP client to every scheme the reader
// takes, the registry channel to http proxies alone.
Choice usableBy(Client client, Choice choice) {
  if (client == Client::Registry && choice && *choice && (*choice)->scheme != "http") {
    return std::unexpected(throughText(**choice) + "the registry channel speaks to http proxies only, not " +
                           (*choice)->scheme + "; name an http proxy for it in grpc_proxy");
  }
  return choice;
}

// ---- the environment ----

// The first of `names` that is set and not empty, with its name.
std::optional<std::pair<std::string_view, std::string>> firstSet(const Environment& env,
                                                                 std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (const auto it = env.find(name); it != env.end() && !it->second.empty()) {
      return std::pair{name, it->second};
    }
  }
  return std::nullopt;
}

Choice environmentChoice(Client client, const Destination& d, const Environment& env) {
  std::optional<std::string> exceptions;
  // For the registry channel a set no_grpc_proxy replaces no_proxy altogether, even when empty: ""
  // then means no exceptions, not a look at no_proxy. The HTTP client skips this branch.
  if (const auto own = env.find(std::string_view("no_grpc_proxy")); client == Client::Registry && own != env.end()) {
    exceptions = own->second;
  } else if (const auto list = firstSet(env, {"no_proxy", "NO_PROXY"})) {
    exceptions = list->second;
  }
  // Exceptions are settled before the proxy is read, so an excepted host goes direct even when the
  // proxy URL is unreadable.
  if (exceptions && destinationBypasses(d, *exceptions)) {
    return std::nullopt;
  }
  std::optional<std::pair<std::string_view, std::string>> value;
  if (const auto own = env.find(std::string_view("grpc_proxy")); client == Client::Registry && own != env.end()) {
    // Unlike the variables read through firstSet, an empty grpc_proxy decides: direct, without a
    // look at https_proxy or all_proxy.
    if (own->second.empty()) {
      return std::nullopt;
    }
    value = std::pair{std::string_view("grpc_proxy"), own->second};
  } else if (d.scheme == "https") {
    value = firstSet(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  } else if (d.scheme == "http") {
    value = firstSet(env, {"http_proxy", "all_proxy", "ALL_PROXY"});
  } else {
    value = firstSet(env, {"all_proxy", "ALL_PROXY"});
  }
  if (!value) {
    return std::nullopt;
  }
  return readProxyUrl(value->second, value->first);
}

// ---- the system's settings (Windows' proxy and bypass lists) ----

std::vector<std::string_view> listEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t p = 0;
  while (p < list.size()) {
    const auto end = list.find_first_of("; \t\r\n,", p);
    const std::string_view entry = list.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    if (!entry.empty()) {
      entries.push_back(entry);
    }
    if (end == std::string_view::npos) {
      break;
    }
    p = end + 1;
  }
  return entries;
}

// '*' stands for any run of characters; letter case does not count.
bool wildcardMatches(std::string_view pattern, std::string_view text) {
  const std::string p = ascii::lowerCase(pattern);
  const std::string t = ascii::lowerCase(text);
  // `star` is the last "*" seen, `mark` the place in the text where its run ends at present. On a
  // mismatch the run takes one more character and matching restarts behind the star. "*ab" on
  // "aab": "a" fits, "b" fails against the second "a", the run grows to "a", then "ab" fits. Going
  // back to the last star is enough, since a longer run for an earlier one gains nothing.
  std::size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') {
    ++pi;
  }
  return pi == p.size();
}

// A bypass list as Windows keeps it: "<local>" for host names without a dot,
// otherwise "[scheme://]host[:port]" with "*" wildcards in the host.
bool systemBypasses(const Destination& d, std::string_view list) {
  for (std::string_view entry : listEntries(list)) {
    if (equalIgnoringCase(entry, "<local>")) {
      if (!d.ipv6 && d.host.find('.') == std::string::npos) {
        return true;
      }
      continue;
    }
    if (const auto sep = entry.find("://"); sep != std::string_view::npos) {
      if (!equalIgnoringCase(entry.substr(0, sep), d.scheme)) {
        continue;
      }
      entry.remove_prefix(sep + 3);
    }
    std::string_view host = entry;
    std::string_view port;
    if (entry.starts_with('[')) {
      const auto close = entry.find(']');
      if (close == std::string_view::npos) {
        continue;
      }
      host = entry.substr(1, close - 1);
      if (entry.substr(close + 1).starts_with(':')) {
        port = entry.substr(close + 2);
      }
    } else if (const auto colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(':') == colon) {
      // Reached only with a single colon: an entry with several, such as an IPv6 address without
      // brackets, stays whole as a host pattern.
      host = entry.substr(0, colon);
      port = entry.substr(colon + 1);
    }
    if ((port.empty() || port == "*" || port == d.port) && wildcardMatches(host, d.host)) {
      return true;
    }
  }
  return false;
}

// The entry of a proxy list ("proxy:80", "http=a:80;https=b:443",
// "http://proxy:80") that serves `scheme`: its own, else one for every
// scheme; none when there is neither.
std::optional<std::string_view> systemProxyEntry(std::string_view list, std::string_view scheme) {
  // Held back until the whole list is read, because an entry for the scheme wins wherever it
  // stands: "p:80;https=q:443" gives "q:443" for https. "https=" with nothing behind it is
  // skipped, and a list that names other schemes only gives none, which systemProxy takes as
  // direct.
  std::optional<std::string_view> forAll;
  for (std::string_view entry : listEntries(list)) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (!forAll) {
        forAll = entry;
      }
    } else if (equalIgnoringCase(entry.substr(0, eq), scheme) && eq + 1 < entry.size()) {
      return entry.substr(eq + 1);
    }
  }
  return forAll;
}

Choice systemProxy(const Destination& d, std::string_view list, std::string_view bypass) {
  if (systemBypasses(d, bypass)) {
    return std::nullopt;
  }
  const auto entry = systemProxyEntry(list, d.scheme);
  if (!entry) {
    return std::nullopt;
  }
  // Windows' proxies listen on port 80 unless the entry names one.
  return readProxyUrl(*entry, "the system's proxy settings", "80");
}

Choice systemChoice(std::string_view url, const Destination& d, const SystemSettings& system,
                    const ScriptLookup& script) {
  if ((system.autoDetect || !system.autoConfigUrl.empty()) && script) {
    // An answer is final, even an empty one: its empty proxy list yields no entry and so a direct
    // request. Only when the lookup gives nothing do the fixed proxy and bypass list count.
    if (const auto answer = script(system, url)) {
      return systemProxy(d, answer->proxy, answer->bypass);
    }
  }
  return systemProxy(d, system.proxy, system.bypass);
}

}  // namespace

Choice choose(Client client, std::string_view url, const Settings& settings) {
  const auto d = destinationOf(url);
  // Comes before the settings are looked at, so a loopback request goes direct even when the proxy
  // setting is unreadable.
  if (!d || isLoopback(*d)) {
    return std::nullopt;
  }
  // Being set is enough, empty or not, and whoever asks: no_grpc_proxy="" alone keeps the system's
  // settings out for the HTTP client too, and its request goes direct.
  const bool environmentSpeaks = std::any_of(kVariables.begin(), kVariables.end(), [&](const char* name) {
    return settings.environment.contains(std::string_view(name));
  });
  if (environmentSpeaks || !settings.system) {
    return usableBy(client, environmentChoice(client, *d, settings.environment));
  }
  return usableBy(client, systemChoice(url, *d, *settings.system, settings.script));
}

bool bypasses(std::string_view list, std::string_view url) {
  const auto d = destinationOf(url);
  // A URL without a scheme or host is not bypassed. Unlike in choose(), loopback hosts get no
  // special treatment here: the list alone decides.
  return d && destinationBypasses(*d, list);
}

std::string throughText(const Proxy& proxy) { return "through proxy " + proxy.shown + ": "; }

std::string tunnelRefusalText(long status, const Proxy& proxy) {
  std::string text = "CONNECT tunnel failed, response " + std::to_string(status);
  if (status == 401 || status == 407) {
    text += proxy.credentials ? " (the proxy did not accept the credentials)" : " (the proxy wants credentials)";
  }
  return text;
}

std::string basicAuthorization(const Credentials& credentials) {
  // The colon is written even when there is no password: the user "bob" alone encodes "bob:".
  // readProxyUrl has already percent-decoded both parts, so they go in as they are.
  return "Basic " + base64::encode(credentials.user + ":" + credentials.password, base64::Alphabet::Standard,
                                   base64::Fill::Padded);
}

}  // namespace tesselctl::net::proxy
