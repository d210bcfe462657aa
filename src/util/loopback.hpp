// Which hosts are this machine: the one rule for plain HTTP to the identity
// provider, the login callback's own names and the proxy choice's "never
// for loopback".
#pragma once

#include <string_view>

namespace tesselctl::loopback {

// The names by which the program itself reaches its own machine, as a URL
// writes them: "localhost", "127.0.0.1" and "[::1]". Compared as given: a
// caller that ignores letter case lower-cases first.
bool isOwnName(std::string_view host);

// How a host was written: an IPv6 address stands in brackets in a URL.
enum class Written { Plain, InBrackets };

// Whether `host` (without brackets) names the loopback network in any form
// a client connects to: "localhost" and "localhost." in any letter case,
// any 127.0.0.0/8 address in a form inet_aton reads, and in brackets ::1
// and the IPv4-mapped 127.0.0.0/8.
bool isLoopbackHost(std::string_view host, Written written);

}  // namespace tesselctl::loopback
