// The registry connection: one gRPC channel to options().address and the
// client of the registry service bound to it. Nothing of gRPC leaves
// client.cpp; callers see the generated messages and CallFailure records only.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "call_failure.hpp"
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
  // Waits for the call to complete and gives the response or the failure,
  // exactly as TesselClient::Pull would have. Once only: a second get(), or a
  // get() on a moved-from object, gives a Client failure.
  std::expected<ombra::kiv::tessel::PullResponse, CallFailure> get();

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

// The registry service's client. Each call gives the response or the
// failure: a failure of the transport itself (no connection, refused TLS
// handshake, name not resolved) is a Connection or Tls failure whose message
// the transport's account in our words (for a TLS one containing "tls");
// statuses that the registry sends pass unchanged as Server failures.
// Copies share the channel.
class TesselClient {
 public:
  // One unary call each, "/ombra.kiv.tessel.Tessel/<Method>", carrying the
  // context's metadata; no deadline, no retry.
  std::expected<ombra::kiv::tessel::PullResponse, CallFailure> Pull(
      const RequestContext& context, const ombra::kiv::tessel::PullRequest& request) const;
  // Starts the same call as Pull and returns at once; the answer is
  // collected from the PendingPull. Calls started this way run side by side
  // on the one channel.
  PendingPull startPull(const RequestContext& context, const ombra::kiv::tessel::PullRequest& request) const;
  std::expected<ombra::kiv::tessel::PushResponse, CallFailure> Push(
      const RequestContext& context, const ombra::kiv::tessel::PushRequest& request) const;
  std::expected<ombra::kiv::tessel::CheckResponse, CallFailure> Check(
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

// The failure of a call with gRPC status `code` and `message`, as
// TesselClient gives it: an Unavailable status made up on this side is a
// Connection or Tls failure whose message is the gRPC library's text reworded
// ("transport: ..."), which for a channel through a proxy (`via`) names the
// proxy ("transport: through proxy http://host:port: ..."); any other status
// made up here is a Client failure. Public so that the rewording can be
// checked against library texts that loopback cannot produce.
CallFailure callFailure(int code, std::string_view message, FailureOrigin origin,
                        const std::optional<net::proxy::Proxy>& via = std::nullopt);

// callFailure(...).text().
std::string callErrorText(int code, std::string_view message, FailureOrigin origin,
                          const std::optional<net::proxy::Proxy>& via = std::nullopt);

}  // namespace tesselctl::commands
