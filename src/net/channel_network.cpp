#include "channel_network.hpp"

#include "trusted_roots.hpp"

namespace tesselctl::net {

std::expected<ChannelNetwork, std::string> channelNetwork(std::string_view address, Transport transport) {
  // Before gRPC starts: it would apply no_proxy again, by its own reading,
  // to the proxy chosen here.
  proxy::keepExceptionsFromLibraries();
  ChannelNetwork network;
  if (transport == Transport::Tls) {
    auto roots = tls::trustedRootsPem();
    if (!roots) {
      return std::unexpected(roots.error());
    }
    // Empty roots would make gRPC fall back to a bundle of its own.
    if (roots->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      return std::unexpected("no certificates in " + tls::trustedRootsFile());
    }
    network.rootsPem = std::move(*roots);
  }
  // The registry is one destination: its proxy is chosen once, for the channel.
  auto chosen =
      proxy::forDestination(proxy::Client::Registry,
                            std::string(transport == Transport::Tls ? "https://" : "http://") + std::string(address));
  if (!chosen) {
    return std::unexpected(chosen.error());
  }
  network.via = std::move(*chosen);
  network.httpProxy = network.via ? network.via->address : "";
  if (network.via && network.via->credentials) {
    network.connectHeaders = "Proxy-Authorization:" + proxy::basicAuthorization(*network.via->credentials);
  }
  return network;
}

}  // namespace tesselctl::net
