// The registry connection: one gRPC channel to options().address and the
// client of the registry service bound to it. Nothing of gRPC leaves
// client.cpp; callers see the generated messages and texts only.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ombra/kiv/tessel/tessel.pb.h"
#include "request_context.hpp"

namespace tesselctl::commands {

// The registry service's client. Each call gives the response or the text of
// the failure, "rpc error: code = <Name> desc = <message>", where a failure of
// the transport itself (no connection, refused TLS handshake, name not
// resolved) has a message beginning "connection error: desc = " and, for a
// failed TLS handshake, containing "tls". Messages that the registry sends
// pass unchanged. Copies share the channel.
class TesselClient {
 public:
  // One unary call each, "/ombra.kiv.tessel.Tessel/<Method>", carrying the
  // context's metadata; no deadline, no retry.
  std::expected<ombra::kiv::tessel::PullResponse, std::string> Pull(
      const RequestContext& context, const ombra::kiv::tessel::PullRequest& request) const;
  std::expected<ombra::kiv::tessel::PushResponse, std::string> Push(
      const RequestContext& context, const ombra::kiv::tessel::PushRequest& request) const;
  std::expected<ombra::kiv::tessel::CheckResponse, std::string> Check(
      const RequestContext& context, const ombra::kiv::tessel::CheckRequest& request) const;

  struct Channel;  // the gRPC channel and stub, defined in client.cpp
  // Made by getClient only: nothing outside client.cpp can build a Channel.
  explicit TesselClient(std::shared_ptr<const Channel> cc);

 private:
  std::shared_ptr<const Channel> cc;
};

// Opens the channel to options().address, TLS against the trusted roots (or,
// with options().insecure, plaintext HTTP/2), and gives the client bound to
// it. No connection is made before the first call, so an unreachable
// registry shows as the error of that call. A target that cannot be parsed,
// unreadable trusted roots or a channel that cannot be created give
// "error connecting to remote: <reason>". The first call also silences the
// gRPC library's own logging: standard error is not the library's to use.
std::expected<TesselClient, std::string> getClient();

// Where a failed call's status came from.
enum class FailureOrigin {
  Peer,       // sent by the registry in the call's trailers
  Transport,  // made up on this side: no connection, handshake, resolution
};

// The error text of a failed call with gRPC status `code` and `message`, as
// TesselClient gives it; transport messages of the gRPC library are reworded
// into the "connection error" form. Public so that the rewording can be
// checked against library texts that loopback cannot produce.
std::string callErrorText(int code, std::string_view message, FailureOrigin origin);

}  // namespace tesselctl::commands
