// The choice itself, from settings handed in: no environment, no system
// calls, so that every rule can be shown by a table.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ascii.hpp"
#include "base64.hpp"
#include "ip_address.hpp"
#include "loopback.hpp"
#include "proxy.hpp"
#include "url.hpp"

namespace tesselctl::proxy {
namespace {

using ip::dottedQuadOf;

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

// ---- libcurl's reading of the environment ----

// The first of `names` that is set, libcurl taking a variable that is set
// but empty for one that is not set.
std::optional<std::string> curlVariable(const Environment& env, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (const auto it = env.find(name); it != env.end() && !it->second.empty()) {
      return it->second;
    }
  }
  return std::nullopt;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "example.com" or "api.example.com" for `domain` "example.com", but not
// "notexample.com".
bool isNameOrSubdomain(std::string_view name, std::string_view domain) {
  if (name.size() == domain.size()) {
    return equalIgnoringCase(name, domain);
  }
  return name.size() > domain.size() && name[name.size() - domain.size() - 1] == '.' &&
         equalIgnoringCase(name.substr(name.size() - domain.size()), domain);
}

// libcurl's no_proxy rule: entries separated by commas (or blanks); "*"
// alone matches every host; a name matches itself and its subdomains
// (leading and trailing dots of the entry do not count); an IPv4 address
// matches an address or a prefix ("10.0.0.0/8"). An IPv6 host is compared
// as a name.
bool curlBypasses(const Destination& d, std::string_view list) {
  if (list.empty()) {
    return false;
  }
  if (list == "*") {
    return true;
  }
  std::string_view name = d.host;
  const auto v4 = d.ipv6 ? std::nullopt : dottedQuadOf(name);
  if (!v4 && name.ends_with('.')) {
    name.remove_suffix(1);
  }
  std::size_t p = 0;
  while (p < list.size()) {
    while (p < list.size() && isBlank(list[p])) {
      ++p;
    }
    const std::size_t start = p;
    while (p < list.size() && !isBlank(list[p]) && list[p] != ',') {
      ++p;
    }
    std::string_view token = list.substr(start, p - start);
    if (!token.empty()) {
      if (v4) {
        std::string_view network = token;
        unsigned bits = 0;
        if (const auto slash = token.find('/'); slash != std::string_view::npos) {
          network = token.substr(0, slash);
          // As atoi reads it: the leading digits, 0 without any.
          const std::string_view digits = token.substr(slash + 1);
          std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        }
        const auto check = dottedQuadOf(network);
        if (check && bits <= 32) {
          const std::uint32_t mask = (bits == 0 || bits == 32) ? 0xffffffffU : 0xffffffffU << (32 - bits);
          if (((*v4 ^ *check) & mask) == 0) {
            return true;
          }
        }
      } else {
        if (token.ends_with('.')) {
          token.remove_suffix(1);
        }
        if (token.starts_with('.')) {
          token.remove_prefix(1);
        }
        if (isNameOrSubdomain(name, token)) {
          return true;
        }
      }
    }
    while (p < list.size() && isBlank(list[p])) {
      ++p;
    }
    while (p < list.size() && list[p] == ',') {
      ++p;
    }
  }
  return false;
}

// A proxy URL as written by the user: "[scheme://][user[:password]@]host[:port][/...]".
struct ProxyUrl {
  std::string scheme;     // as written; "" when there is none
  std::string hostPort;   // the authority without credentials
  std::optional<Credentials> credentials;
  std::string rest;       // whatever follows the authority
};

ProxyUrl proxyUrlOf(std::string_view text) {
  ProxyUrl url;
  if (const auto sep = text.find("://"); sep != std::string_view::npos) {
    url.scheme = std::string(text.substr(0, sep));
    text.remove_prefix(sep + 3);
  }
  const auto end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, end);
  url.rest = end == std::string_view::npos ? "" : std::string(text.substr(end));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    const std::string_view password = colon == std::string_view::npos ? "" : userinfo.substr(colon + 1);
    url.credentials = Credentials{url::percentDecode(userinfo.substr(0, colon)), url::percentDecode(password)};
    authority.remove_prefix(at + 1);
  }
  url.hostPort = std::string(authority);
  return url;
}

// libcurl is handed the user's text less its credentials, which go to it
// separately, so that it reads the rest exactly as it always has.
Proxy curlProxy(std::string_view value) {
  const ProxyUrl url = proxyUrlOf(value);
  Proxy proxy;
  const std::string scheme = url.scheme.empty() ? "" : url.scheme + "://";
  proxy.address = scheme + url.hostPort + url.rest;
  proxy.shown = (url.scheme.empty() ? std::string("http") : ascii::lowerCase(url.scheme)) + "://" + url.hostPort;
  proxy.credentials = url.credentials;
  return proxy;
}

std::optional<Proxy> curlChoice(const Destination& d, const Environment& env) {
  const auto noProxy = curlVariable(env, {"no_proxy", "NO_PROXY"});
  if (noProxy && curlBypasses(d, *noProxy)) {
    return std::nullopt;
  }
  std::optional<std::string> value;
  if (d.scheme == "https") {
    value = curlVariable(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  } else if (d.scheme == "http") {
    value = curlVariable(env, {"http_proxy", "all_proxy", "ALL_PROXY"});
  } else {
    value = curlVariable(env, {"all_proxy", "ALL_PROXY"});
  }
  if (!value) {
    return std::nullopt;
  }
  return curlProxy(*value);
}

// ---- gRPC's reading of the environment ----

// The first of `names` that is set, empty or not.
std::optional<std::string> grpcVariable(const Environment& env, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (const auto it = env.find(name); it != env.end()) {
      return it->second;
    }
  }
  return std::nullopt;
}

// gRPC names a proxy by "http://[user:password@]host[:port]" only; any other
// value it ignores (and connects directly).
std::optional<Proxy> grpcProxy(std::string_view value) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return std::nullopt;
  }
  // Letter case counts: gRPC takes "http" only.
  if (value.substr(0, colon) != "http" || !value.substr(colon + 1).starts_with("//")) {
    return std::nullopt;
  }
  const ProxyUrl url = proxyUrlOf(value);
  const std::string host = url::percentDecode(url.hostPort);
  if (host.empty()) {
    return std::nullopt;
  }
  Proxy proxy;
  proxy.address = "http://" + host;
  proxy.shown = proxy.address;
  proxy.credentials = url.credentials;
  return proxy;
}

std::optional<Proxy> grpcChoice(const Destination& d, const Environment& env) {
  const auto value = grpcVariable(env, {"grpc_proxy", "https_proxy", "http_proxy"});
  if (!value || value->empty()) {
    return std::nullopt;
  }
  auto proxy = grpcProxy(*value);
  if (!proxy) {
    return std::nullopt;
  }
  const auto noProxy = grpcVariable(env, {"no_grpc_proxy", "no_proxy"});
  if (noProxy) {
    // Entries as they are, blanks included: a host that ends with one goes direct.
    std::string_view list = *noProxy;
    while (!list.empty()) {
      const auto comma = list.find(',');
      const std::string_view entry = list.substr(0, comma);
      if (!entry.empty() && entry.size() <= d.host.size() &&
          equalIgnoringCase(std::string_view(d.host).substr(d.host.size() - entry.size()), entry)) {
        return std::nullopt;
      }
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
  }
  return proxy;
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

std::optional<Proxy> systemProxy(Client client, const Destination& d, std::string_view list,
                                 std::string_view bypass) {
  if (systemBypasses(d, bypass)) {
    return std::nullopt;
  }
  const auto entry = systemProxyEntry(list, d.scheme);
  if (!entry) {
    return std::nullopt;
  }
  ProxyUrl url = proxyUrlOf(*entry);
  std::string scheme = url.scheme.empty() ? "http" : ascii::lowerCase(url.scheme);
  if (client == Client::Registry && scheme != "http") {
    return std::nullopt;  // the registry channel speaks to http proxies only
  }
  if (url.hostPort.empty()) {
    return std::nullopt;
  }
  // Windows' proxies listen on port 80 unless the entry names one; the
  // clients' defaults differ (1080, 443), so the port is always written.
  const bool hasPort = url.hostPort.starts_with('[') ? url.hostPort.find("]:") != std::string::npos
                                                     : url.hostPort.find(':') != std::string::npos;
  if (!hasPort) {
    url.hostPort += ":80";
  }
  Proxy proxy;
  proxy.address = scheme + "://" + url.hostPort;
  proxy.shown = proxy.address;
  proxy.credentials = url.credentials;
  return proxy;
}

std::optional<Proxy> systemChoice(Client client, std::string_view url, const Destination& d,
                                  const SystemSettings& system, const ScriptLookup& script) {
  if ((system.autoDetect || !system.autoConfigUrl.empty()) && script) {
    if (const auto answer = script(system, url)) {
      return systemProxy(client, d, answer->proxy, answer->bypass);
    }
  }
  return systemProxy(client, d, system.proxy, system.bypass);
}

}  // namespace

std::optional<Proxy> choose(Client client, std::string_view url, const Settings& settings) {
  const auto d = destinationOf(url);
  if (!d || isLoopback(*d)) {
    return std::nullopt;
  }
  const bool environmentSpeaks = std::any_of(kVariables.begin(), kVariables.end(), [&](const char* name) {
    return settings.environment.contains(std::string_view(name));
  });
  if (environmentSpeaks || !settings.system) {
    return client == Client::Http ? curlChoice(*d, settings.environment) : grpcChoice(*d, settings.environment);
  }
  return systemChoice(client, url, *d, *settings.system, settings.script);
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
  return "Basic " + base64::encode(credentials.user + ":" + credentials.password, base64::Alphabet::Standard,
                                   base64::Fill::Padded);
}

}  // namespace tesselctl::proxy
