// Which proxy, if any, a request goes through: the one choice behind both the
// HTTP client and the registry channel. The environment decides first, each
// client reading it the way it always has (libcurl's variables for the HTTP
// client, gRPC's for the registry channel), so that settings users already
// rely on keep working. Only when none of those variables is set do the
// user's system settings apply (Windows: the proxy of the Internet Options,
// its bypass list, automatic detection and a configuration script). Loopback
// destinations never go through a proxy. A proxy is always asked for a
// CONNECT tunnel, so TLS to the server stays end to end.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tesselctl::proxy {

// Whose reading of the environment applies.
enum class Client {
  // libcurl's: https_proxy, else HTTPS_PROXY (for an https URL) or http_proxy
  // (for an http URL, lower case only), else all_proxy, else ALL_PROXY, an
  // empty value counting as unset; hosts in no_proxy, else NO_PROXY, go
  // direct (names match themselves and their subdomains, IPv4 addresses
  // may be given with a prefix length, "*" matches everything).
  Http,
  // gRPC's: grpc_proxy, else https_proxy, else http_proxy, whatever the
  // scheme; set but empty means no proxy; only an http:// URL names a proxy,
  // anything else is ignored. Hosts that end with an entry of
  // no_grpc_proxy, else no_proxy, go direct.
  Registry,
};

// The user name and password that a proxy URL carries, percent-decoded.
struct Credentials {
  std::string user;
  std::string password;
};

// A proxy to ask for a tunnel.
struct Proxy {
  std::string address;  // the proxy URL for the client, without credentials
  std::string shown;    // scheme, host and port for messages, e.g. "http://127.0.0.1:3128"
  std::optional<Credentials> credentials;
};

// The environment variables that choose() reads, each name with its value
// ("" when set but empty); a variable that is not set is absent.
using Environment = std::map<std::string, std::string, std::less<>>;

// Every variable that takes part; when any of them is set, system settings
// are not looked at.
// (HTTP_PROXY is not among them: libcurl leaves it alone on purpose, since
// a web server's CGI environment lets a client set it through a "Proxy"
// header. Windows has no letter case in variable names, so there
// http_proxy is HTTP_PROXY, as it is for libcurl and gRPC.)
inline constexpr std::array<const char*, 9> kVariables = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                                          "all_proxy",   "ALL_PROXY",   "no_proxy",
                                                          "NO_PROXY",    "grpc_proxy",  "no_grpc_proxy"};

// The proxy settings a user made in the system (Windows' Internet Options),
// in the form the system hands them out.
struct SystemSettings {
  bool autoDetect = false;    // "Automatically detect settings" (WPAD)
  std::string autoConfigUrl;  // a configuration script; "" for none
  std::string proxy;          // "host:port", or per scheme "http=host:port;https=host:port"
  std::string bypass;         // "<local>;*.corp.example;10.*": destinations that go direct
};

// What automatic detection or the configuration script answered for one
// URL: proxies in the system's list form (the first is used) and a bypass
// list; an empty proxy means direct.
struct ScriptAnswer {
  std::string proxy;
  std::string bypass;
};

// Asks automatic detection or the configuration script about a URL; nothing
// when neither gave an answer, and then the fixed settings apply.
using ScriptLookup = std::function<std::optional<ScriptAnswer>(const SystemSettings&, std::string_view url)>;

// Everything the choice depends on.
struct Settings {
  Environment environment;
  std::optional<SystemSettings> system;  // none where the system keeps no proxy settings
  ScriptLookup script;                   // may be empty: no answer
};

// The proxy a request from `client` to `url` goes through under `settings`,
// or none for a direct connection. `url` is absolute ("https://host:port/...";
// the registry channel passes its target with the scheme of its transport).
std::optional<Proxy> choose(Client client, std::string_view url, const Settings& settings);

// choose() with this process's settings: the variables of kVariables and,
// when none is set, the user's system settings (read once per run; answers of
// detection and scripts are kept per scheme, host and port for the run).
std::optional<Proxy> forDestination(Client client, std::string_view url);

// "through proxy <shown>: ", which heads the transport part of a failure of a
// request that went through `proxy`.
std::string throughText(const Proxy& proxy);

// What a refused tunnel says: "CONNECT tunnel failed, response <status>",
// followed for 401 and 407 by whether the proxy wants credentials or did not
// take the ones it got.
std::string tunnelRefusalText(long status, const Proxy& proxy);

// "Basic <base64 of user:password>", for a Proxy-Authorization header.
std::string basicAuthorization(const Credentials& credentials);

}  // namespace tesselctl::proxy
