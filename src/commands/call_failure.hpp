// How a registry call failed, as a record: where, with which gRPC status, in
// which words, through which proxy. TesselClient gives it; check() and
// prettyRPCErrMsg decide on its fields, never on the words of a text.
#pragma once

#include <optional>
#include <string>

#include "net/proxy.hpp"

namespace tesselctl::commands {

struct CallFailure {
  enum class Where {
    Connection,  // no way to the registry: refused, not resolved, closed, or the proxy's tunnel refused
    Tls,         // the TLS handshake with the registry failed
    Server,      // the registry answered the call with this status
    Client,      // this side refused or broke off the call (metadata HTTP/2 cannot carry, an unreadable answer)
  };

  Where where = Where::Server;
  int code = 0;  // the gRPC status code
  // Server and Client: the status message as it came. Connection and Tls:
  // the transport's account of it, "transport: ...", naming the proxy if any.
  std::string message;
  std::optional<net::proxy::Proxy> via;  // the proxy the channel tunnels through

  // The failure as one line, "rpc error: code = <Name> desc = <desc()>".
  std::string text() const;
  // The message, or for Connection and Tls "connection error: desc = " and
  // the message in double quotes.
  std::string desc() const;

  // Whether the registry could not be reached at all (Connection or Tls).
  bool unreachable() const { return where == Where::Connection || where == Where::Tls; }
};

// The name of gRPC status `code` as the failure's text shows it ("NotFound";
// "Code(17)" for a code past the known ones).
std::string statusCodeName(int code);

}  // namespace tesselctl::commands
