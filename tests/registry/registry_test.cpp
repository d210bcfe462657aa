// The test registry itself, through the generated stub: other tests trust
// what it stores, answers and logs, so its behaviour is pinned down here.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "ombra/kiv/tessel/tessel.grpc.pb.h"
#include "registry_process.hpp"
#include "temp_dir.hpp"

namespace {

namespace tessel = ombra::kiv::tessel;
using tesselctl::testing::RegistryOptions;
using tesselctl::testing::RegistryProcess;
using tesselctl::testing::storeTessel;
using tesselctl::testing::TempDir;

tessel::ProtoFile file(const std::string& name, const std::string& body) {
  tessel::ProtoFile f;
  f.set_name(name);
  f.set_body(body);
  return f;
}

class RegistryTest : public ::testing::Test {
 protected:
  // Must run before any call: the stub needs the address of a running registry, and seeds, delays
  // and failures are handed over only here. Files may still be put into the store afterwards, as
  // most tests do, since the registry looks there when a call comes in.
  void start(RegistryOptions options = {}) {
    registry_.emplace(dir_ / "registry", std::move(options));
    stub_ = tessel::Tessel::NewStub(grpc::CreateChannel(registry_->address(), grpc::InsecureChannelCredentials()));
  }

  // Sends no token, which the authorization test relies on. A grpc::ClientContext serves one call
  // only, so each helper makes its own.
  grpc::Status pull(const std::string& name, tessel::PullResponse& response) {
    grpc::ClientContext context;
    tessel::PullRequest request;
    request.mutable_tessel_name()->set_value(name);
    return stub_->Pull(&context, request, &response);
  }

  // Push and Check requests carry the same two fields, so one template builds either and a test
  // can send both the same input.
  template <typename Request>
  static Request fileRequest(const std::string& name, const tessel::ProtoFile& proto) {
    Request request;
    request.mutable_tessel_name()->set_value(name);
    *request.mutable_proto_file() = proto;
    return request;
  }

  // Carries a token on every call, so a push gets past requireAuth where pull is turned away.
  grpc::Status push(const tessel::PushRequest& request, tessel::PushResponse& response) {
    grpc::ClientContext context;
    context.AddMetadata("authorization", "bearer t");
    return stub_->Push(&context, request, &response);
  }

  grpc::Status check(const tessel::CheckRequest& request, tessel::CheckResponse& response) {
    grpc::ClientContext context;
    return stub_->Check(&context, request, &response);
  }

  // Members are destroyed in reverse order: the stub first, then the registry, and last the
  // directory the registry works in.
  TempDir dir_;
  std::optional<RegistryProcess> registry_;
  std::unique_ptr<tessel::Tessel::Stub> stub_;
};

// Pins the order as well as the set: depth first, each tessel ahead of its own dependencies. From
// a.b.c the walk takes a.x, then a.y.z below it, skips a.b.c as the pulled tessel itself, then
// takes a.y, whose a.x is already listed. Breadth first would put a.y before a.y.z.
TEST_F(RegistryTest, PullGivesEveryDependencyOnceWithItsPath) {
  start();
  const auto store = registry_->storeDir();
  storeTessel(store, "a.b.c", "c.proto", "C", {"a.x", "a.y"});
  storeTessel(store, "a.x", "x.proto", "X", {"a.y.z", "a.b.c"});  // a cycle back to the pulled tessel
  storeTessel(store, "a.y", "y.proto", "Y", {"a.x"});
  storeTessel(store, "a.y.z", "z.proto", "Z");

  tessel::PullResponse response;
  ASSERT_TRUE(pull("a.b.c", response).ok());
  EXPECT_EQ(response.proto_file().name(), "c.proto");
  EXPECT_EQ(response.proto_file().body(), "C");
  std::vector<std::string> paths;
  // The path is the tessel name with its dots as slashes and without the file name, so a.y.z gives
  // "a/y/z".
  for (const auto& dep : response.dependencies()) paths.push_back(dep.path() + "/" + dep.proto_file().name());
  EXPECT_EQ(paths, (std::vector<std::string>{"a/x/x.proto", "a/y/z/z.proto", "a/y/y.proto"}));
}

TEST_F(RegistryTest, PullRefusesWhatIsNotStored) {
  start();
  // The tessel itself is stored; a single missing dependency fails the whole pull.
  storeTessel(registry_->storeDir(), "a.b.c", "c.proto", "C", {"a.gone"});
  // "../outside" joined to the store directory would lead to this existing tessel, so NOT_FOUND
  // below shows that the name was refused and not merely that nothing was there.
  storeTessel(registry_->storeDir().parent_path(), "outside", "o.proto", "secret");  // beside the store
  const std::pair<std::string, std::string> cases[] = {
      {"a.b.c", "dependency \"a.gone\" of \"a.b.c\" not found"},
      {"no.such", "tessel \"no.such\" not found"},
      {"../outside", "tessel \"../outside\" not found"},
      {"", "tessel \"\" not found"},
  };
  for (const auto& [name, message] : cases) {
    tessel::PullResponse response;
    const auto status = pull(name, response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND) << name;
    EXPECT_EQ(status.error_message(), message);
  }
}

TEST_F(RegistryTest, PushStoresAndCheckOnlyTellsWhatWouldBeStored) {
  start();
  storeTessel(registry_->storeDir(), "play.x", "old.proto", "old");

  tessel::CheckResponse checked;
  // Check answers with the normalised file: CR LF becomes LF and a missing final line feed is
  // added, so "a\r\nb" comes back as "a\nb\n".
  ASSERT_TRUE(check(fileRequest<tessel::CheckRequest>("play.x", file("new.proto", "a\r\nb")), checked).ok());
  EXPECT_EQ(checked.proto_file().name(), "new.proto");
  EXPECT_EQ(checked.proto_file().body(), "a\nb\n");
  tessel::PullResponse pulled;
  // The old file is still served, so the check stored nothing.
  ASSERT_TRUE(pull("play.x", pulled).ok());
  EXPECT_EQ(pulled.proto_file().name(), "old.proto");

  tessel::PushResponse pushed;
  ASSERT_TRUE(push(fileRequest<tessel::PushRequest>("play.x", file("new.proto", "a\r\nb")), pushed).ok());
  // Same input as the check above; comparing serialised messages covers the name and the body at
  // once.
  EXPECT_EQ(pushed.proto_file().SerializeAsString(), checked.proto_file().SerializeAsString());
  ASSERT_TRUE(pull("play.x", pulled).ok());
  EXPECT_EQ(pulled.proto_file().SerializeAsString(), checked.proto_file().SerializeAsString());
  // A push under a new file name replaces the tessel's file instead of adding a second one.
  EXPECT_FALSE(std::filesystem::exists(registry_->storeDir() / "play.x" / "old.proto"));
}

TEST_F(RegistryTest, PushAndCheckApplyTheSchemaRules) {
  start();
  struct Case {
    std::string name;
    // nullopt leaves proto_file unset in the request, which is not the same as sending an empty
    // file.
    std::optional<tessel::ProtoFile> proto;
    bool ok;
  };
  // The names show that a part may hold a digit but not begin with one (x1 passes, 1x does not),
  // and that upper case is refused in tessel and file names alike. The file name has to match to
  // its end, so "abc.proto.bak" fails.
  const Case cases[] = {
      {"play.x1.y", file("abc.proto", "b"), true},
      {"kiv.a", file("abcxproto", "b"), true},  // the rule's dot matches any character
      {"ombra", file("abc.proto", "b"), false},
      {"other.x", file("abc.proto", "b"), false},
      {"play.X", file("abc.proto", "b"), false},
      {"play.1x", file("abc.proto", "b"), false},
      {"play.x", file("Abc.proto", "b"), false},
      {"play.x", file("abc.proto.bak", "b"), false},
      {"play.x", file("abc/proto", "b"), false},  // passes the rule, but is no bare file name
      {"play.x", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + (c.proto ? c.proto->name() : "(no file)"));
    // Built by hand because fileRequest would always set a file.
    tessel::PushRequest pushRequest;
    pushRequest.mutable_tessel_name()->set_value(c.name);
    if (c.proto) *pushRequest.mutable_proto_file() = *c.proto;
    tessel::CheckRequest checkRequest;
    checkRequest.mutable_tessel_name()->set_value(c.name);
    if (c.proto) *checkRequest.mutable_proto_file() = *c.proto;
    tessel::PushResponse pushed;
    tessel::CheckResponse checked;
    const auto pushStatus = push(pushRequest, pushed);
    const auto checkStatus = check(checkRequest, checked);
    EXPECT_EQ(pushStatus.ok(), c.ok) << pushStatus.error_message();
    EXPECT_EQ(checkStatus.ok(), c.ok) << checkStatus.error_message();
    if (!c.ok) {
      // The exact code matters: a lost connection or a missing tessel would also be "not ok".
      EXPECT_EQ(pushStatus.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
      EXPECT_EQ(checkStatus.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    }
  }
  // Every play.x row above is refused, so this directory may not exist; the accepted play.x1.y is
  // stored under its own name.
  EXPECT_FALSE(std::filesystem::exists(registry_->storeDir() / "play.x"));
}

TEST_F(RegistryTest, SeedsAnswerExactlyAsGiven) {
  RegistryOptions options;
  tessel::PullResponse evil;
  // Paths that climb out of a directory, an absolute path and a dependency without a file must all
  // reach the client unaltered, so that tests can feed it hostile answers.
  auto* dep = evil.add_dependencies();
  dep->set_path("../..");
  *dep->mutable_proto_file() = file("../evil.proto", "x");
  evil.add_dependencies()->set_path("/abs");  // and no file at all
  options.pullSeeds["a.b.c"] = evil;
  // From the store this name would be NOT_FOUND; an OK answer shows that the seeds are consulted
  // first.
  options.pullSeeds["../seed/only"] = tessel::PullResponse();
  tessel::PushResponse renamed;
  *renamed.mutable_proto_file() = file("/etc/passwd", "y");
  options.pushSeeds["play.x"] = renamed;
  start(options);

  tessel::PullResponse pulled;
  ASSERT_TRUE(pull("a.b.c", pulled).ok());
  EXPECT_EQ(pulled.SerializeAsString(), evil.SerializeAsString());
  ASSERT_TRUE(pull("../seed/only", pulled).ok());
  EXPECT_FALSE(pulled.has_proto_file());
  tessel::PushResponse pushed;
  ASSERT_TRUE(push(fileRequest<tessel::PushRequest>("play.x", file("x.proto", "b")), pushed).ok());
  EXPECT_EQ(pushed.SerializeAsString(), renamed.SerializeAsString());
  // A seeded push is answered without storing anything.
  EXPECT_FALSE(std::filesystem::exists(registry_->storeDir() / "play.x"));
  // Seeds answer only what passes the rules.
  EXPECT_FALSE(push(fileRequest<tessel::PushRequest>("play.x", file("X.proto", "b")), pushed).ok());
}

TEST_F(RegistryTest, FailuresAndAuthorizationComeFirstAndEveryRequestIsLogged) {
  RegistryOptions options;
  options.requireAuth = true;
  // The colon in the message checks that the text arrives whole and is not cut at a separator.
  options.failures.push_back({"Push", "AlreadyExists", "taken: really"});
  start(options);
  // The tessel exists, so the refused pull below can only be due to the missing token.
  storeTessel(registry_->storeDir(), "a.b.c", "c.proto", "C");

  tessel::PullResponse pulled;
  const auto unauthenticated = pull("a.b.c", pulled);
  EXPECT_EQ(unauthenticated.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(unauthenticated.error_message(), "missing token");
  // A valid request with a token, which would be stored if the configured failure did not come
  // first.
  auto request = fileRequest<tessel::PushRequest>("play.x", file("x.proto", "b"));
  request.set_no_checks(true);
  tessel::PushResponse pushed;
  const auto refused = push(request, pushed);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::ALREADY_EXISTS);
  EXPECT_EQ(refused.error_message(), "taken: really");

  // Both calls were refused and both are in the log, in the order they were made.
  const auto calls = registry_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "Pull");
  // The log holds the JSON form of the message, with lowerCamelCase names and unset fields left
  // out.
  EXPECT_EQ(calls[0].request, nlohmann::json::parse(R"({"tesselName":{"value":"a.b.c"}})"));
  EXPECT_FALSE(calls[0].metadata.contains("authorization"));
  EXPECT_EQ(calls[1].method, "Push");
  EXPECT_EQ(calls[1].request.at("noChecks"), true);
  // Turning the logged JSON back into a message gives the request that was sent, so the log loses
  // nothing.
  EXPECT_EQ(calls[1].requestAs<tessel::PushRequest>().SerializeAsString(), request.SerializeAsString());
  // Each key maps to a list, as gRPC metadata may repeat a key.
  EXPECT_EQ(calls[1].metadata.at("authorization"), std::vector<std::string>{"bearer t"});
}

TEST_F(RegistryTest, SampleStoreServesItsTessels) {
  RegistryOptions options;
  options.storeDir = dir_ / "samples";
  // The registry runs on a copy, so nothing it does can change the samples themselves.
  std::filesystem::copy(tesselctl::testing::sampleStoreDir(), options.storeDir,
                        std::filesystem::copy_options::recursive);
  start(options);
  for (const std::string name : {"a.b.c", "play.demo.greeter"}) {
    tessel::PullResponse response;
    ASSERT_TRUE(pull(name, response).ok()) << name;
    EXPECT_EQ(response.dependencies_size(), 1);
  }
}

TEST_F(RegistryTest, ADelayedCallHoldsUpNoOtherAndTheLogTellsWhenCallsArrived) {
  RegistryOptions options;
  // Long enough for the fast call to finish well within it; a delay close to the time of one call
  // would make the check below unreliable.
  options.tesselDelays["a.slow"] = std::chrono::milliseconds(1000);
  start(options);
  storeTessel(registry_->storeDir(), "a.slow", "s.proto", "S");
  storeTessel(registry_->storeDir(), "a.fast", "f.proto", "F");

  // Only EXPECTs until the slow call is collected: it writes into these.
  grpc::ClientContext slowContext;
  tessel::PullRequest slowRequest;
  slowRequest.mutable_tessel_name()->set_value("a.slow");
  tessel::PullResponse slowResponse;
  // The callback runs on a thread of gRPC's; the promise carries the status over to this one.
  std::promise<grpc::Status> slowDone;
  std::future<grpc::Status> slowStatus = slowDone.get_future();
  stub_->async()->Pull(&slowContext, &slowRequest, &slowResponse,
                       [&slowDone](grpc::Status status) { slowDone.set_value(std::move(status)); });
  // Gives up after 1000 rounds of 10 ms, about 10 s. It works only because a call is logged on
  // arrival and not after its delay.
  for (int i = 0; i < 1000 && registry_->calls().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until the slow call is in
  }
  tessel::PullResponse fast;
  EXPECT_TRUE(pull("a.fast", fast).ok());
  // A wait of zero only asks whether the status is there; timeout means the slow call is still
  // running.
  EXPECT_EQ(slowStatus.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the fast call waited for the slow one";
  // Blocks until the callback has delivered, after which ASSERTs may leave the test early again.
  EXPECT_TRUE(slowStatus.get().ok());
  EXPECT_EQ(slowResponse.proto_file().body(), "S");

  const auto calls = registry_->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The slow call ended last but stands first: the log follows arrival, not completion.
  EXPECT_EQ(calls[0].request["tesselName"]["value"], "a.slow");
  EXPECT_GT(calls[0].received.time_since_epoch().count(), 0);
  // Not strictly less, since both calls may fall on the same clock reading.
  EXPECT_LE(calls[0].received, calls[1].received);
}

}  // namespace
