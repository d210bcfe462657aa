// How the registry channel reaches the registry: its trusted roots and the
// proxy it tunnels through, in the form gRPC's channel takes them. The
// channel itself (gRPC) is the front end's; this is what it hands gRPC.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "proxy.hpp"

namespace tesselctl::net {

enum class Transport { Tls, Plain };

struct ChannelNetwork {
  std::string rootsPem;  // the trusted roots for TLS; "" with Transport::Plain
  // The channel argument grpc.http_proxy: "http://host:port", or "" for
  // none, given even then, since gRPC left without it reads the environment
  // by its own rules.
  std::string httpProxy;
  // The channel argument grpc.http_connect_headers ("Proxy-Authorization:Basic
  // ..."), from the decoded credentials, so that a password with "@" or ":"
  // works as it does for the HTTP client; none without credentials.
  std::optional<std::string> connectHeaders;
  std::optional<proxy::Proxy> via;  // the proxy the channel tunnels through
};

// The network settings of a channel to `address` ("host:port") over
// `transport`, the proxy chosen once for it. Takes the exception variables
// out of the environment first (proxy::keepExceptionsFromLibraries), so it
// must be called before gRPC starts. The error: the trusted roots cannot be
// read or hold no certificate, or the proxy setting is refused.
std::expected<ChannelNetwork, std::string> channelNetwork(std::string_view address, Transport transport);

}  // namespace tesselctl::net
