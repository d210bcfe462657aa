#include "loopback.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "ascii.hpp"
#include "ip_address.hpp"

namespace tesselctl::loopback {

bool isOwnName(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

bool isLoopbackHost(std::string_view host, Written written) {
  if (written == Written::InBrackets) {
    const auto bytes = ip::ipv6Of(host);
    if (!bytes) {
      return false;
    }
    const std::array<std::uint8_t, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool v4Mapped = std::all_of(bytes->begin(), bytes->begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                          (*bytes)[10] == 0xff && (*bytes)[11] == 0xff;
    return *bytes == one || (v4Mapped && (*bytes)[12] == 127);
  }
  const std::string lower = ascii::lowerCase(host);
  if (lower == "localhost" || lower == "localhost.") {
    return true;
  }
  const auto v4 = ip::ipv4Of(lower);
  return v4 && (*v4 >> 24) == 127;
}

}  // namespace tesselctl::loopback
