// Which proxy, if any, a request goes through: one choice, made by one
// function, behind both the HTTP client and the registry channel. The
// environment decides first (the variables users set for curl and most other
// tools; the registry channel reads its own grpc_proxy and no_grpc_proxy on
// top); only when none of them is set do the user's system settings apply
// (Windows: the proxy of the Internet Options, its bypass list, automatic
// detection and a configuration script). Loopback destinations never go
// through a proxy. A proxy is always asked for a CONNECT tunnel, so TLS to the
// server stays end to end. A setting that names a proxy a client cannot use
// fails the request; it never sends it direct.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tesselctl::net::proxy {

// Who asks. Both read the same variables the same way; the registry channel
// reads grpc_proxy and no_grpc_proxy first, and speaks to http proxies only.
enum class Client {
  Http,
  Registry,
};

// The user name and password that a proxy URL carries, percent-decoded.
struct Credentials {
  std::string user;
  std::string password;
};

// A proxy to ask for a tunnel.
struct Proxy {
  std::string address;  // "<scheme>://<host>:<port>", the port always written; no credentials
  std::string shown;    // for messages: the same as address
  std::optional<Credentials> credentials;
  std::string scheme = "http";  // lower case: "http", "https", "socks4", "socks4a", "socks5" or "socks5h"
};

// The choice for one request: a proxy, none (direct), or the text of a
// setting that cannot be followed ("through proxy https://p:443: ...", "the
// proxy URL in https_proxy cannot be read: ..."), which names the proxy by
// scheme, host and port at most and never holds its credentials.
using Choice = std::expected<std::optional<Proxy>, std::string>;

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

// The choice for a request from `client` to `url` under `settings`. `url` is
// absolute ("https://host:port/..."; the registry channel passes its target
// with the scheme of its transport).
//
// The environment, when any variable of kVariables is set:
// - the proxy: for the registry channel grpc_proxy when it is set (empty:
//   direct); then for an https URL https_proxy, HTTPS_PROXY, for an http URL
//   http_proxy, then all_proxy, ALL_PROXY; the first that is not empty;
// - the exceptions: for the registry channel no_grpc_proxy when it is set;
//   then no_proxy, NO_PROXY, the first that is not empty (see bypasses()).
// A proxy URL is "[scheme://][user[:password]@]host[:port][/]": no scheme
// means http; the user information runs to the last "@", percent-decoded;
// the port defaults to 1080 (socks, http) or 443 (https).
// Otherwise the system's settings, read the same way for both clients.
Choice choose(Client client, std::string_view url, const Settings& settings);

// Whether the exception list `list` (no_proxy's form) names the host of
// `url`: "*" alone names every host; entries are separated by commas or
// blanks; a name matches itself and its subdomains by whole labels
// ("corp.example" and ".corp.example" match "corp.example" and
// "x.corp.example", never "evilcorp.example"; letter case and a trailing dot
// do not count); an IPv4 or IPv6 address (without brackets), optionally with
// a prefix length ("10.0.0.0/8", "fd00::/8"), matches addresses. The
// destination's port does not count; an entry with a port matches nothing.
bool bypasses(std::string_view list, std::string_view url);

// This process's settings: the variables of kVariables and, when none is
// set, the user's system settings (read once per run; answers of detection
// and scripts are kept per scheme, host and port for the run).
Settings processSettings();

// choose() with processSettings().
Choice forDestination(Client client, std::string_view url);

// Takes the exception lists (no_grpc_proxy, no_proxy, NO_PROXY) out of this
// process's environment, keeping their values for forDestination: the
// registry channel's library applies them by its own reading even to the
// proxy it is handed, which the choice has already made. Call before that
// library starts, while no other thread reads the environment.
void keepExceptionsFromLibraries();

// "through proxy <shown>: ", which heads the transport part of a failure of a
// request that went through `proxy`.
std::string throughText(const Proxy& proxy);

// What a refused tunnel says: "CONNECT tunnel failed, response <status>",
// followed for 401 and 407 by whether the proxy wants credentials or did not
// take the ones it got.
std::string tunnelRefusalText(long status, const Proxy& proxy);

// "Basic <base64 of user:password>", for a Proxy-Authorization header.
std::string basicAuthorization(const Credentials& credentials);

}  // namespace tesselctl::net::proxy
