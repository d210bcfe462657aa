// Touches each dependency once and prints what it saw; exits non-zero on the
// first thing that does not work. Everything stays on 127.0.0.1.
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <yaml-cpp/yaml.h>
#include <zlib.h>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "FAIL: %s\n", what);
  return 1;
}

// Answers every message of any method with the same bytes.
class Echo final : public grpc::CallbackGenericService {
  // The context goes unused, so the method name plays no part. Each call gets its own heap
  // reactor, which lives until OnDone.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* /*context*/) override {
    class Reactor final : public grpc::ServerGenericBidiReactor {
     public:
      Reactor() { StartRead(&message_); }
      // A false ok means no further message came, and the stream then ends normally. The unary
      // call in main takes this path: read ping, write it back, fail the second read, finish with
      // OK.
      void OnReadDone(bool ok) override {
        if (ok) {
          StartWrite(&message_);
        } else {
          Finish(grpc::Status::OK);
        }
      }
      // The next read waits for the write to complete because both use message_; starting it
      // earlier could overwrite bytes still being sent.
      void OnWriteDone(bool ok) override {
        if (ok) {
          StartRead(&message_);
        } else {
          Finish(grpc::Status::CANCELLED);
        }
      }
      // gRPC calls this last, after the other reactions, so nothing touches the reactor once it is
      // gone.
      void OnDone() override { delete this; }

     private:
      grpc::ByteBuffer message_;
    };
    return new Reactor;
  }
};

}  // namespace

int main() {
  std::printf("openssl: %s\n", OpenSSL_version(OPENSSL_VERSION));
  std::printf("openssl dir: %s\n", OpenSSL_version(OPENSSL_DIR));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 gives 32 bytes, and the digest of abc begins with 0xba, so success alone is not enough
  // to pass.
  if (EVP_Digest("abc", 3, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32 || digest[0] != 0xba) {
    return fail("sha256");
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return fail("SSL_CTX_new");
  SSL_CTX_free(ctx);

  std::printf("zlib: %s\n", zlibVersion());

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("curl_global_init");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::printf("curl: %s ssl=%s cainfo=%s capath=%s\n", info->version, info->ssl_version ? info->ssl_version : "-",
              info->cainfo ? info->cainfo : "-", info->capath ? info->capath : "-");
  curl_global_cleanup();

  YAML::Node yaml = YAML::Load("name: smoke\nitems: [1, 2]\n");
  if (yaml["items"].size() != 2) return fail("yaml-cpp");
  auto json = nlohmann::json::parse(R"({"ok": true})");
  if (!json["ok"].get<bool>()) return fail("nlohmann-json");

  // gRPC: one plaintext call to a server on loopback, through gRPC's
  // Windows I/O, the HTTP/2 transport and the callback API.
  std::printf("grpc: %s\n", grpc::Version().c_str());
  Echo echo;
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 lets the system pick a free port; BuildAndStart stores it in port, which stays 0 if
  // binding fails.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(&echo);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) return fail("grpc server");
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  // Bounds the wait on the future below: a stalled transport ends the call with an error status
  // after 20 seconds instead of hanging.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  grpc::Slice slice(std::string("ping"));
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, "/smoke.Echo/Say", grpc::StubOptions(), &request, &response,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  // The callback runs on a gRPC thread, and the call uses context, request, response and done by
  // address, so main must block here while they are in scope.
  grpc::Status status = done.get_future().get();
  std::vector<grpc::Slice> slices;
  std::string answer;
  // A failed call or dump leaves answer empty, so the one comparison with ping below covers both.
  if (status.ok() && response.Dump(&slices).ok()) {
    for (const auto& part : slices) answer.append(reinterpret_cast<const char*>(part.begin()), part.size());
  }
  std::printf("grpc call on port %d: %s \"%s\"\n", port, status.ok() ? "OK" : status.error_message().c_str(),
              answer.c_str());
  server->Shutdown();
  if (answer != "ping") return fail("grpc call");
  std::printf("smoke: all ok\n");
  return 0;
}
