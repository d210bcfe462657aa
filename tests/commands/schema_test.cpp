// The registry schema as the program sends it: encodings of the program's
// (lite) messages and the method paths the client stub really sends. The
// descriptors are tested with the full runtime's copy, in tests/proto.
#include <string>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "commands/client.hpp"
#include "commands/options.hpp"
#include "file_text.hpp"
#include "ombra/kiv/tessel/tessel.pb.h"
#include "process.hpp"
#include "registry_process.hpp"
#include "server_process.hpp"
#include "temp_dir.hpp"

namespace {

namespace tessel = ombra::kiv::tessel;
using namespace std::string_literals;

tessel::ProtoFile file(const std::string& name, const std::string& body) {
  tessel::ProtoFile f;
  f.set_name(name);
  f.set_body(body);
  return f;
}

TEST(Schema, NoChecksIsField10AndOnlyWhenTrue) {
  tessel::PushRequest request;
  request.mutable_tessel_name()->set_value("play.x");
  *request.mutable_proto_file() = file("x.proto", "b");
  const std::string without = request.SerializeAsString();
  EXPECT_EQ(without,
            "\x0a\x08\x0a\x06play.x"s
            "\x12\x0c\x0a\x07x.proto\x12\x01"
            "b"s);
  request.set_no_checks(true);
  EXPECT_EQ(request.SerializeAsString(), without + "\x50\x01"s);
}

TEST(Schema, DependenciesAreOneField2EachInOrder) {
  tessel::PullResponse response;
  *response.mutable_proto_file() = file("c.proto", "");
  const std::string alone = response.SerializeAsString();
  EXPECT_EQ(alone,
            "\x0a\x09\x0a\x07"
            "c.proto"s);
  for (const char* dep : {"z", "a", "m"}) {
    auto* entry = response.add_dependencies();
    entry->set_path(dep);
    *entry->mutable_proto_file() = file(std::string(dep) + ".proto", "");
  }
  std::string expected = alone;
  for (const char* dep : {"z", "a", "m"}) {
    expected += "\x12\x0e\x0a\x01"s + dep + "\x12\x09\x0a\x07"s + dep + ".proto";
  }
  EXPECT_EQ(response.SerializeAsString(), expected);
  tessel::PullResponse decoded;
  ASSERT_TRUE(decoded.ParseFromString(expected));
  ASSERT_EQ(decoded.dependencies_size(), 3);
  EXPECT_EQ(decoded.dependencies(1).path(), "a");

  // A response without its file decodes to an absent file with empty fields.
  ASSERT_TRUE(decoded.ParseFromString(""));
  EXPECT_FALSE(decoded.has_proto_file());
  EXPECT_EQ(decoded.proto_file().name(), "");
  EXPECT_EQ(decoded.proto_file().body(), "");
}

// The program links the schema built for the lite runtime. The full runtime's
// copy embeds each file's descriptor, which it parses and registers at every
// start, whatever the command; the encoded descriptor begins with the file's
// name (field 1).
TEST(Schema, ProgramCarriesNoDescriptorOfTheSchema) {
  const std::string program = tesselctl::testing::readText(tesselctl::testing::tesselctlBinary());
  ASSERT_FALSE(program.empty());
  for (const std::string name : {"ombra/kiv/tessel/tessel.proto", "validator/validator.proto"}) {
    const std::string encoded = "\x0a"s + static_cast<char>(name.size()) + name;
    EXPECT_EQ(program.find(encoded), std::string::npos) << name;
  }
}

// Answers every call with its method path as the message, whatever the path.
class PathEcho : public grpc::CallbackGenericService {
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    class Reactor : public grpc::ServerGenericBidiReactor {
     public:
      explicit Reactor(const std::string& method) { Finish({grpc::StatusCode::UNIMPLEMENTED, method}); }
      void OnDone() override { delete this; }
    };
    return new Reactor(context->method());
  }
};

TEST(Schema, StubSendsTheFullMethodPaths) {
  PathEcho echo;
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(&echo);
  const auto server = builder.BuildAndStart();
  ASSERT_NE(port, 0);

  const auto saved = tesselctl::commands::options();
  tesselctl::commands::options().address = "127.0.0.1:" + std::to_string(port);
  tesselctl::commands::options().insecure = true;
  const auto client = tesselctl::commands::getClient();
  tesselctl::commands::options() = saved;
  ASSERT_TRUE(client) << client.error();
  const std::string prefix = "rpc error: code = Unimplemented desc = ";
  EXPECT_EQ(client->Pull({}, {}).error().text(), prefix + "/ombra.kiv.tessel.Tessel/Pull");
  EXPECT_EQ(client->Push({}, {}).error().text(), prefix + "/ombra.kiv.tessel.Tessel/Push");
  EXPECT_EQ(client->Check({}, {}).error().text(), prefix + "/ombra.kiv.tessel.Tessel/Check");
  server->Shutdown();
}

// The rules are the registry's to apply: the client sends a breaking request as it is.
TEST(Schema, ClientSendsRequestsThatBreakTheRules) {
  tesselctl::testing::TempDir dir;
  tesselctl::testing::RegistryProcess registry(dir.path());
  const auto saved = tesselctl::commands::options();
  tesselctl::commands::options().address = registry.address();
  tesselctl::commands::options().insecure = true;
  const auto client = tesselctl::commands::getClient();
  tesselctl::commands::options() = saved;
  ASSERT_TRUE(client) << client.error();

  tessel::CheckRequest request;
  request.mutable_tessel_name()->set_value("nodot");
  *request.mutable_proto_file() = file("Bad.txt", "x");
  const auto result = client->Check({}, request);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("rpc error: code = InvalidArgument desc = ")) << result.error().text();
  const auto calls = registry.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "Check");
  EXPECT_EQ(calls[0].requestAs<tessel::CheckRequest>().SerializeAsString(), request.SerializeAsString());
}

}  // namespace
