// The network settings of a run: one record, set once by the front end
// before the first request, read by the HTTP client for every request.
#pragma once

#include <chrono>

namespace tesselctl::net {

struct Settings {
  // HTTP: from the start of a connection until it is ready for the request
  // (the name lookup, the TCP connection, a proxy's tunnel and the TLS
  // handshake).
  std::chrono::seconds connectLimit{30};
  // HTTP: how long a transfer goes on, once its connection is ready, with no
  // byte of a body arriving or leaving.
  std::chrono::seconds stallLimit{60};
  // The registry channel keeps gRPC's own limit for its connection (about
  // 20 s), and no stall limit: a call waits for the registry's answer.
};

// Sets the settings of every later request. Until it is called the
// defaults above hold.
void configure(const Settings& settings);

// The settings in force.
Settings settings();

}  // namespace tesselctl::net
