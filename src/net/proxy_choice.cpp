// The choice itself, from settings handed in: no environment, no system
// calls, so that every rule can be shown by a table.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "util/ascii.hpp"
#include "proxy.hpp"
#include "url.hpp"

namespace tesselctl::net::proxy {
namespace {

// Where a request goes, as both clients see it.
struct Destination {
  std::string scheme;   // lower-case
  std::string host;     // as written, an IPv6 address without its brackets
  bool ipv6 = false;    // the host was written in brackets
  std::string port;     // as written, else the scheme's default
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
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    d.host = std::string(authority.substr(1, close - 1));
    d.ipv6 = true;
    if (authority.substr(close + 1).starts_with(':')) {
      port = authority.substr(close + 2);
    }
  } else {
    const auto colon = authority.rfind(':');
    d.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
    }
  }
  if (d.host.empty()) {
    return std::nullopt;
  }
  d.port = !port.empty() ? std::string(port) : d.scheme == "https" ? "443" : d.scheme == "http" ? "80" : "";
  return d;
}

// An IPv4 address in any form the resolver's inet_aton takes ("127.0.0.1",
// "127.1", "0x7f000001", "017700000001"), which is what a client connects to
// when it is given one of them as a host name.
std::optional<std::uint32_t> ipv4Of(std::string_view text) {
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  while (true) {
    if (count == parts.size() || text.empty()) {
      return std::nullopt;
    }
    int base = 10;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
      base = 8;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data() || value > 0xffffffffULL) {
      return std::nullopt;
    }
    parts[count++] = value;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) {
      break;
    }
    if (text.front() != '.') {
      return std::nullopt;
    }
    text.remove_prefix(1);
  }
  // The last part fills the bytes the others leave.
  std::uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xff) {
      return std::nullopt;
    }
    address |= parts[i] << (8 * (3 - i));
  }
  const std::uint64_t lastLimit = 0xffffffffULL >> (8 * (count - 1));
  if (parts[count - 1] > lastLimit) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(address | parts[count - 1]);
}

// Strictly four decimal parts, as libcurl's inet_pton reads an address.
std::optional<std::uint32_t> dottedQuadOf(std::string_view text) {
  std::uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const auto digits = static_cast<std::size_t>(end - text.data());
    if (error != std::errc() || digits == 0 || digits > 3 || value > 255) {
      return std::nullopt;
    }
    address = (address << 8) | value;
    text.remove_prefix(digits);
    if (i < 3) {
      if (!text.starts_with('.')) {
        return std::nullopt;
      }
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) {
    return std::nullopt;
  }
  return address;
}

// The 16 bytes of an IPv6 address ("::1", "0:0::1", "::ffff:127.0.0.1"; a
// zone after "%" is dropped).
std::optional<std::array<std::uint8_t, 16>> ipv6Of(std::string_view text) {
  text = text.substr(0, text.find('%'));
  std::vector<std::uint16_t> head, tail;
  std::vector<std::uint16_t>* into = &head;
  bool gap = false;
  if (text.starts_with("::")) {
    gap = true;
    into = &tail;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    const auto colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (group.find('.') != std::string_view::npos) {
      // An IPv4 address in the last 32 bits.
      const auto v4 = dottedQuadOf(group);
      if (!v4 || colon != std::string_view::npos) {
        return std::nullopt;
      }
      into->push_back(static_cast<std::uint16_t>(*v4 >> 16));
      into->push_back(static_cast<std::uint16_t>(*v4 & 0xffff));
      break;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
    if (group.empty() || group.size() > 4 || error != std::errc() || end != group.data() + group.size()) {
      return std::nullopt;
    }
    into->push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) {
      break;
    }
    text.remove_prefix(colon + 1);
    if (text.starts_with(':')) {
      if (gap) {
        return std::nullopt;
      }
      gap = true;
      into = &tail;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;
    }
  }
  const std::size_t groups = head.size() + tail.size();
  if (groups > 8 || (!gap && groups != 8) || (gap && groups == 8)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  auto put = [&bytes](std::size_t index, std::uint16_t value) {
    bytes[2 * index] = static_cast<std::uint8_t>(value >> 8);
    bytes[2 * index + 1] = static_cast<std::uint8_t>(value & 0xff);
  };
  for (std::size_t i = 0; i < head.size(); ++i) {
    put(i, head[i]);
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    put(8 - tail.size() + i, tail[i]);
  }
  return bytes;
}

bool isLoopback(const Destination& d) {
  if (d.ipv6) {
    const auto bytes = ipv6Of(d.host);
    if (!bytes) {
      return false;
    }
    const std::array<std::uint8_t, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool v4Mapped = std::all_of(bytes->begin(), bytes->begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                          (*bytes)[10] == 0xff && (*bytes)[11] == 0xff;
    return *bytes == one || (v4Mapped && (*bytes)[12] == 127);
  }
  const std::string host = ascii::lowerCase(d.host);
  if (host == "localhost" || host == "localhost.") {
    return true;
  }
  const auto v4 = ipv4Of(host);
  return v4 && (*v4 >> 24) == 127;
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
  return {static_cast<std::uint8_t>(v4 >> 24), static_cast<std::uint8_t>(v4 >> 16),
          static_cast<std::uint8_t>(v4 >> 8), static_cast<std::uint8_t>(v4)};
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
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return false;
    }
    bits = value;
  }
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
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return isAlnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool isHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return isAlnum(c) || c == '-' || c == '.' || c == '_';
  });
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
  if (const auto own = env.find(std::string_view("no_grpc_proxy")); client == Client::Registry && own != env.end()) {
    exceptions = own->second;
  } else if (const auto list = firstSet(env, {"no_proxy", "NO_PROXY"})) {
    exceptions = list->second;
  }
  if (exceptions && destinationBypasses(d, *exceptions)) {
    return std::nullopt;
  }
  std::optional<std::pair<std::string_view, std::string>> value;
  if (const auto own = env.find(std::string_view("grpc_proxy")); client == Client::Registry && own != env.end()) {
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
    } else if (const auto colon = entry.rfind(':');
               colon != std::string_view::npos && entry.find(':') == colon) {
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
    if (const auto answer = script(system, url)) {
      return systemProxy(d, answer->proxy, answer->bypass);
    }
  }
  return systemProxy(d, system.proxy, system.bypass);
}

}  // namespace

Choice choose(Client client, std::string_view url, const Settings& settings) {
  const auto d = destinationOf(url);
  if (!d || isLoopback(*d)) {
    return std::nullopt;
  }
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
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string plain = credentials.user + ":" + credentials.password;
  std::string encoded;
  std::size_t i = 0;
  for (; i + 2 < plain.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint8_t>(plain[i]) << 16) |
                            (static_cast<std::uint8_t>(plain[i + 1]) << 8) | static_cast<std::uint8_t>(plain[i + 2]);
    encoded += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  if (const std::size_t left = plain.size() - i; left > 0) {
    std::uint32_t n = static_cast<std::uint8_t>(plain[i]) << 16;
    if (left == 2) {
      n |= static_cast<std::uint8_t>(plain[i + 1]) << 8;
    }
    encoded += kAlphabet[(n >> 18) & 63];
    encoded += kAlphabet[(n >> 12) & 63];
    encoded += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    encoded += '=';
  }
  return "Basic " + encoded;
}

}  // namespace tesselctl::net::proxy
