// IP addresses read from text, the way the resolver and libcurl read a host
// name that is an address: for the rules that compare hosts by address (the
// loopback network, a proxy bypass list's networks).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tesselctl::ip {

// An IPv4 address in any form the resolver's inet_aton takes ("127.0.0.1",
// "127.1", "0x7f000001", "017700000001"), which is what a client connects to
// when it is given one of them as a host name.
std::optional<std::uint32_t> ipv4Of(std::string_view text);

// Strictly four decimal parts, as libcurl's inet_pton reads an address.
std::optional<std::uint32_t> dottedQuadOf(std::string_view text);

// The 16 bytes of an IPv6 address written without brackets ("::1",
// "0:0::1", "::ffff:127.0.0.1"; a zone after "%" is dropped).
std::optional<std::array<std::uint8_t, 16>> ipv6Of(std::string_view text);

}  // namespace tesselctl::ip
