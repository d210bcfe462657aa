// The registry connection: one gRPC channel to options().address and the
// client of the registry service bound to it. Nothing of gRPC leaves
// client.cpp; callers see the generated messages and texts only.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ombra/kiv/tessel/tessel.pb.h"
#include "request_context.hpp"
#include "net/proxy.hpp"

namespace tesselctl::commands {

// A Pull call started by TesselClient::startPull and not yet collected. The
// call runs on the client's channel while its owner does other work; get()
// waits for its outcome. Move-only; going out of scope cancels a call still
// running and waits until it has completed, so no call outlives its owner.
class PendingPull {
 public:
  // Waits for the call to complete and gives the response or the error text,
  // exactly as TesselClient::Pull would have. Once only: a second get(), or a
  // get() on a moved-from object, gives an error text.
  std::expected<ombra::kiv::tessel::PullResponse, std::string> get();

  PendingPull(PendingPull&& other) noexcept;
  PendingPull& operator=(PendingPull&& other) noexcept;
  ~PendingPull();

  struct Call;  // the gRPC call and its outcome, defined in client.cpp
  // Made by TesselClient::startPull only.
  explicit PendingPull(std::unique_ptr<Call> call);

 private:
  // Cancels the call if it is still running and waits for it to complete.
  void finish() noexcept;

  std::unique_ptr<Call> call_;
};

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
  // Starts the same call as Pull and returns at once; the answer is
  // collected from the PendingPull. Calls started this way run side by side
  // on the one channel.
  PendingPull startPull(const RequestContext& context, const ombra::kiv::tessel::PullRequest& request) const;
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
// it. The channel tunnels through the proxy that net/proxy.hpp chooses for
// the registry (by CONNECT; TLS stays end to end). No connection is made
// before the first call, so an unreachable registry or proxy shows as the
// error of that call. A target that cannot be parsed,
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
// into the "connection error" form, which for a channel through a proxy
// (`via`) names the proxy ("transport: through proxy http://host:port: ...").
// Public so that the rewording can be checked against library texts that
// loopback cannot produce.
std::string callErrorText(int code, std::string_view message, FailureOrigin origin,
                          const std::optional<net::proxy::Proxy>& via = std::nullopt);

}  // namespace tesselctl::commands
