#include "client.hpp"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>

#include "cli/quote.hpp"
#include "ombra/kiv/tessel/tessel.grpc.pb.h"
#include "options.hpp"
#include "util/ascii.hpp"
#include "net/channel_network.hpp"
#include "net/proxy.hpp"
#include "net/url.hpp"

namespace tesselctl::commands {

struct TesselClient::Channel {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<ombra::kiv::tessel::Tessel::Stub> stub;
  std::optional<net::proxy::Proxy> via;  // the proxy the channel tunnels through
};

namespace {

namespace tessel = ::ombra::kiv::tessel;

// gRPC writes handshake and resolver complaints ("E1215 ... Handshake
// failed ...") to standard error, which belongs to the command-line parser.
// Whatever the library has to say reaches the user through the call's status.
void silenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { gpr_set_log_function([](gpr_log_func_args*) {}); });
}

// The registry address is "host:port" (the host may be a bracketed IPv6
// literal). gRPC only parses it when it first resolves, so a malformed one
// is caught here, where the user still gets "error connecting to remote".
std::expected<void, std::string> checkTarget(std::string_view target) {
  if (target.empty()) {
    return std::unexpected("the address is empty");
  }
  const auto split = net::url::splitAuthority(target);
  if (!split) {
    const std::string_view what =
        split.error() == net::url::AuthorityError::UnclosedBracket ? "missing ']'" : "unexpected text after ']'";
    return std::unexpected(std::string(what) + " in address \"" + std::string(target) + "\"");
  }
  if (split->host.empty()) {
    return std::unexpected("missing host in address \"" + std::string(target) + "\"");
  }
  return {};
}

std::string lowerFirst(std::string_view text) {
  std::string out(text);
  if (!out.empty()) {
    out[0] = ascii::lowerCase(out[0]);
  }
  return out;
}

bool containsNoCase(std::string_view text, std::string_view word) {
  return ascii::lowerCase(text).find(word) != std::string::npos;
}

// gRPC words a transport failure as, for example,
//   failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9000: <reason>
//   DNS resolution failed for <target>: <details>: <reason>
// This gives the transport's part of it in a form the user can read, and
// whether it was the TLS handshake that failed. Through a proxy the
// addresses are the proxy's, and the text says which proxy.
struct TransportAccount {
  CallFailure::Where where;
  std::string text;
};

TransportAccount transportText(std::string_view message, const std::optional<net::proxy::Proxy>& via) {
  using Where = CallFailure::Where;
  constexpr std::string_view kDns = "DNS resolution failed for ";
  if (message.starts_with(kDns)) {
    std::string_view rest = message.substr(kDns.size());
    const auto colon = rest.find(": ");
    const std::string_view target = rest.substr(0, colon);
    const auto last = message.rfind(": ");
    const std::string_view reason = colon == std::string_view::npos ? "name not resolved" : message.substr(last + 2);
    return {Where::Connection, "transport: " + (via ? net::proxy::throughText(*via) : "") + "error while resolving " +
                                   std::string(target) + ": " + lowerFirst(reason)};
  }

  std::string_view detail = message;
  std::string peer;
  constexpr std::string_view kLastError = "last error: ";
  if (const auto at = message.find(kLastError); at != std::string_view::npos) {
    detail = message.substr(at + kLastError.size());
    // The status name of the last attempt ("UNKNOWN: ", "UNAVAILABLE: ") says nothing more.
    if (const auto colon = detail.find(": "); colon != std::string_view::npos) {
      const std::string_view word = detail.substr(0, colon);
      if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string_view::npos) {
        detail.remove_prefix(colon + 2);
      }
    }
    for (const std::string_view scheme : {"ipv4:", "ipv6:", "unix:", "unix-abstract:"}) {
      if (detail.starts_with(scheme)) {
        const auto end = detail.find(": ");
        if (end != std::string_view::npos) {
          peer = std::string(detail.substr(scheme.size(), end - scheme.size()));
          detail.remove_prefix(end + 2);
        }
        break;
      }
    }
  }
  while (!detail.empty() && (detail.back() == ' ' || detail.back() == ':')) {
    detail.remove_suffix(1);
  }
  const std::string through = via ? net::proxy::throughText(*via) : "";
  constexpr std::string_view kRefusedTunnel = "HTTP proxy returned response code ";
  if (via && detail.starts_with(kRefusedTunnel)) {
    long status = 0;
    const std::string_view digits = detail.substr(kRefusedTunnel.size());
    std::from_chars(digits.data(), digits.data() + digits.size(), status);
    return {Where::Connection, "transport: " + through + net::proxy::tunnelRefusalText(status, *via)};
  }

  if (containsNoCase(detail, "ssl") || containsNoCase(detail, "handshake") || containsNoCase(detail, "alpn") ||
      containsNoCase(detail, "certificate") || containsNoCase(detail, "check peer")) {
    // OpenSSL's reason comes last: "...: error:0A00010B:SSL routines::wrong version number".
    std::string_view reason = detail;
    if (const auto at = detail.rfind("::"); at != std::string_view::npos) {
      reason = detail.substr(at + 2);
    } else if (const auto colon = detail.rfind(": "); colon != std::string_view::npos) {
      reason = detail.substr(colon + 2);
    }
    return {Where::Tls, "transport: " + through + "authentication handshake failed: tls: " + lowerFirst(reason)};
  }
  constexpr std::string_view kDial = "Failed to connect to remote host: ";
  if (detail.starts_with(kDial)) {
    if (via) {
      return {Where::Connection,
              "transport: " + through + "could not connect to the proxy: " + lowerFirst(detail.substr(kDial.size()))};
    }
    const std::string where = peer.empty() ? "" : " " + peer;
    return {Where::Connection,
            "transport: error while dialing" + where + ": " + lowerFirst(detail.substr(kDial.size()))};
  }
  if (!peer.empty()) {
    return {Where::Connection, "transport: " + through + "connection to " + peer + " failed: " + lowerFirst(detail)};
  }
  return {Where::Connection, "transport: " + through + lowerFirst(detail)};
}

// gRPC refuses (by aborting the process) metadata that HTTP/2 cannot carry:
// keys must be lower-case tokens, text values printable ASCII.
std::expected<std::string, std::string> wireKey(std::string_view key, std::string_view value) {
  const std::string lower = ascii::lowerCase(key);
  for (const char c : lower) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.')) {
      return std::unexpected("invalid call metadata key " + cli::quoted(key));
    }
  }
  if (lower.empty()) {
    return std::unexpected("invalid call metadata key \"\"");
  }
  if (!lower.ends_with("-bin")) {
    for (const char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c > 0x7e) {
        return std::unexpected("invalid call metadata value for key " + cli::quoted(lower));
      }
    }
  }
  return lower;
}

// Puts the context's metadata on the call, or gives the failure of a call
// that cannot be made with it.
std::expected<void, CallFailure> addMetadata(grpc::ClientContext& call, const RequestContext& context) {
  for (const auto& [key, value] : context.metadata) {
    auto lower = wireKey(key, value);
    if (!lower) {
      return std::unexpected(callFailure(grpc::StatusCode::INTERNAL, lower.error(), FailureOrigin::Transport));
    }
    call.AddMetadata(*lower, value);
  }
  return {};
}

// The failure of a call on `cc` that ended with `status`.
CallFailure failureOf(const TesselClient::Channel& cc, const grpc::ClientContext& call, const grpc::Status& status) {
  // Only a status that arrived in the registry's trailers is marked so by
  // the library; everything else was made up on this side of the wire.
  const FailureOrigin origin = call.debug_error_string().find("Error received from peer") != std::string::npos
                                   ? FailureOrigin::Peer
                                   : FailureOrigin::Transport;
  return callFailure(status.error_code(), status.error_message(), origin, cc.via);
}

template <typename Response, typename Request, typename Method>
std::expected<Response, CallFailure> unaryCall(const TesselClient::Channel& cc, Method method,
                                               const RequestContext& context, const Request& request) {
  grpc::ClientContext call;
  if (auto added = addMetadata(call, context); !added) {
    return std::unexpected(added.error());
  }
  Response response;
  const grpc::Status status = (cc.stub.get()->*method)(&call, request, &response);
  if (status.ok()) {
    return response;
  }
  return std::unexpected(failureOf(cc, call, status));
}

// Where a started call's final status arrives. The library's callback holds
// a share of it, so signalling never touches memory that the waiting owner
// may already have freed.
struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<grpc::Status> status;

  void set(grpc::Status outcome) {
    {
      const std::lock_guard lock(mutex);
      status = std::move(outcome);
    }
    done.notify_all();
  }

  bool finished() {
    const std::lock_guard lock(mutex);
    return status.has_value();
  }

  grpc::Status wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return status.has_value(); });
    return *status;
  }
};

}  // namespace

// gRPC writes into `context` and `response` until the completion callback
// has run, so they live here, owned by the PendingPull, which waits for that
// callback before letting them go.
struct PendingPull::Call {
  std::shared_ptr<const TesselClient::Channel> cc;  // the channel outlives the call
  grpc::ClientContext context;
  tessel::PullRequest request;
  tessel::PullResponse response;
  std::shared_ptr<Completion> completion = std::make_shared<Completion>();
  std::optional<CallFailure> refused;  // the call was never started: its failure
  bool collected = false;
};

PendingPull::PendingPull(std::unique_ptr<Call> call) : call_(std::move(call)) {}

PendingPull::PendingPull(PendingPull&& other) noexcept = default;

PendingPull& PendingPull::operator=(PendingPull&& other) noexcept {
  if (this != &other) {
    finish();
    call_ = std::move(other.call_);
  }
  return *this;
}

PendingPull::~PendingPull() { finish(); }

void PendingPull::finish() noexcept {
  if (!call_ || call_->refused) {
    return;
  }
  if (!call_->completion->finished()) {
    call_->context.TryCancel();
  }
  (void)call_->completion->wait();
}

std::expected<tessel::PullResponse, CallFailure> PendingPull::get() {
  if (!call_ || call_->collected) {
    return std::unexpected(CallFailure{CallFailure::Where::Client, grpc::StatusCode::FAILED_PRECONDITION,
                                       "the answer of this pull was collected before", std::nullopt});
  }
  call_->collected = true;
  if (call_->refused) {
    return std::unexpected(*call_->refused);
  }
  const grpc::Status status = call_->completion->wait();
  if (status.ok()) {
    return std::move(call_->response);
  }
  return std::unexpected(failureOf(*call_->cc, call_->context, status));
}

TesselClient::TesselClient(std::shared_ptr<const Channel> channel) : cc(std::move(channel)) {}

PendingPull TesselClient::startPull(const RequestContext& context, const tessel::PullRequest& request) const {
  auto call = std::make_unique<PendingPull::Call>();
  call->cc = cc;
  call->request = request;
  if (auto added = addMetadata(call->context, context); !added) {
    call->refused = added.error();
    return PendingPull(std::move(call));
  }
  cc->stub->async()->Pull(&call->context, &call->request, &call->response,
                          [completion = call->completion](grpc::Status status) { completion->set(std::move(status)); });
  return PendingPull(std::move(call));
}

std::expected<tessel::PullResponse, CallFailure> TesselClient::Pull(const RequestContext& context,
                                                                    const tessel::PullRequest& request) const {
  return unaryCall<tessel::PullResponse>(*cc, &tessel::Tessel::Stub::Pull, context, request);
}

std::expected<tessel::PushResponse, CallFailure> TesselClient::Push(const RequestContext& context,
                                                                    const tessel::PushRequest& request) const {
  return unaryCall<tessel::PushResponse>(*cc, &tessel::Tessel::Stub::Push, context, request);
}

std::expected<tessel::CheckResponse, CallFailure> TesselClient::Check(const RequestContext& context,
                                                                      const tessel::CheckRequest& request) const {
  return unaryCall<tessel::CheckResponse>(*cc, &tessel::Tessel::Stub::Check, context, request);
}

CallFailure callFailure(int code, std::string_view message, FailureOrigin origin,
                        const std::optional<net::proxy::Proxy>& via) {
  if (origin == FailureOrigin::Peer) {
    return {CallFailure::Where::Server, code, std::string(message), via};
  }
  if (code == grpc::StatusCode::UNAVAILABLE) {
    auto [where, text] = transportText(message, via);
    return {where, code, std::move(text), via};
  }
  return {CallFailure::Where::Client, code, std::string(message), via};
}

std::string callErrorText(int code, std::string_view message, FailureOrigin origin,
                          const std::optional<net::proxy::Proxy>& via) {
  return callFailure(code, message, origin, via).text();
}

std::expected<TesselClient, std::string> getClient() {
  const Options& opts = options();
  if (auto target = checkTarget(opts.address); !target) {
    return std::unexpected("error connecting to remote: " + target.error());
  }
  // First, before gRPC starts (see channelNetwork).
  auto network = net::channelNetwork(opts.address, opts.insecure ? net::Transport::Plain : net::Transport::Tls);
  if (!network) {
    return std::unexpected("error connecting to remote: " + network.error());
  }
  silenceLibraryLog();
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (opts.insecure) {
    credentials = grpc::InsecureChannelCredentials();
  } else {
    grpc::SslCredentialsOptions tlsOptions;
    tlsOptions.pem_root_certs = std::move(network->rootsPem);
    credentials = grpc::SslCredentials(tlsOptions);
  }
  grpc::ChannelArguments arguments;
  arguments.SetString(GRPC_ARG_HTTP_PROXY, network->httpProxy);
  if (network->connectHeaders) {
    arguments.SetString("grpc.http_connect_headers", *network->connectHeaders);
  }
  auto channel = grpc::CreateCustomChannel(opts.address, credentials, arguments);
  // A channel gRPC could not build is a "lame" one that reports itself shut
  // down; asking does not start a connection.
  if (!channel || channel->GetState(false) == GRPC_CHANNEL_SHUTDOWN) {
    return std::unexpected("error connecting to remote: could not create a channel to " + cli::quoted(opts.address));
  }
  auto cc = std::make_shared<TesselClient::Channel>();
  cc->stub = tessel::Tessel::NewStub(channel);
  cc->channel = std::move(channel);
  cc->via = std::move(network->via);
  return TesselClient(std::move(cc));
}

}  // namespace tesselctl::commands
