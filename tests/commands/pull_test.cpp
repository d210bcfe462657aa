// pull, end to end: the real program against the test registry on loopback,
// in a project directory and with a HOME of each test's own.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "registry_process.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using ombra::kiv::tessel::PullResponse;
using namespace tesselctl::testing;

const std::string kQuestion = "Do you like to overwrite your local file with the above changes? [y/n]\n";
const std::string kApiWritten = "> tessel/play/x/api/api.proto\n> tessel/play/x/base/base.proto\n";

// A project with a registry holding three tessels: play.x.api (depending on
// play.x.base), play.x.base and play.x.other.
class Pull : public ::testing::Test {
 protected:
  Pull() {
    fs::create_directories(home_);
    fs::create_directories(work_);
    storeTessel(store_, "play.x.base", "base.proto", "message Base {}\n");
    storeTessel(store_, "play.x.api", "api.proto", "service Api {}\n", {"play.x.base"});
    storeTessel(store_, "play.x.other", "other.proto", "service Other {}\n");
  }

  void startRegistry(RegistryOptions registryOptions = {}) {
    registryOptions.storeDir = store_;
    registry_.emplace(dir_ / "registry", std::move(registryOptions));
  }

  // Runs `tesselctl --updatecheck=false --insecure --address <registry> args...`.
  ProcessResult run(std::vector<std::string> args, const std::string& input = "") const {
    std::vector<std::string> argv = {tesselctlBinary().string(), "--updatecheck=false", "--insecure", "--address",
                                     registry_ ? registry_->address() : "127.0.0.1:1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runIn(argv, isolatedEnv(home_), input);
  }

  ProcessResult runIn(std::vector<std::string> argv, std::map<std::string, std::string> env,
                      const std::string& input = "") const {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.cwd = work_;
    spec.env = std::move(env);
    spec.input = input;
    return runProcess(spec);
  }

  std::vector<std::string> pulledNames() const {
    std::vector<std::string> names;
    for (const auto& call : registry_->calls()) {
      EXPECT_EQ(call.method, "Pull");
      EXPECT_FALSE(call.metadata.contains("authorization")) << "a pull carried credentials";
      names.push_back(call.request["tesselName"]["value"].get<std::string>());
    }
    return names;
  }

  std::string file(const std::string& rel) const { return readText(work_ / rel); }
  void put(const std::string& rel, const std::string& content) const { writeText(work_ / rel, content); }
  bool exists(const std::string& rel) const { return fs::exists(work_ / rel); }

  TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path work_ = dir_ / "work";
  fs::path store_ = dir_ / "store";
  std::optional<RegistryProcess> registry_;
};

TEST_F(Pull, ByNameWritesTheTesselAndItsDependenciesAndIgnoresTheManifest) {
  startRegistry();
  put("kiv.yml", "tessel: [broken\n");
  const auto r = run({"pull", "play.x.api"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kApiWritten);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file("tessel/play/x/api/api.proto"), "service Api {}\n");
  EXPECT_EQ(file("tessel/play/x/base/base.proto"), "message Base {}\n");
  EXPECT_EQ(pulledNames(), std::vector<std::string>{"play.x.api"});
}

TEST_F(Pull, WorksOverTlsWithTheTrustedTestCa) {
  const TestCa ca = makeTestCa(dir_ / "ca");
  RegistryOptions tls;
  tls.certFile = ca.certFile;
  tls.keyFile = ca.keyFile;
  startRegistry(tls);
  const auto r = runIn({tesselctlBinary().string(), "--updatecheck=false", "--address",
                        "localhost:" + std::to_string(registry_->port()), "pull", "play.x.api"},
                       isolatedEnv(home_, ca.caFile));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kApiWritten);
  EXPECT_EQ(file("tessel/play/x/api/api.proto"), "service Api {}\n");
  EXPECT_EQ(pulledNames(), std::vector<std::string>{"play.x.api"});
}

TEST_F(Pull, FromTheManifestConsumedFirstInFileOrderRepeatsKept) {
  startRegistry();
  put("kiv.yml",
      "tessel:\n"
      "  provides:\n    - name: play.x.other\n"
      "  consumes:\n    - name: play.x.other\n    - name: play.x.api\n");
  put("kiv.yaml", "tessel:\n  provides:\n    - name: play.x.base\n");
  const auto r = run({"pull"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The second pull of play.x.other finds its file unchanged: nothing to say.
  EXPECT_EQ(r.out, "> tessel/play/x/other/other.proto\n" + kApiWritten);
  EXPECT_EQ(pulledNames(), (std::vector<std::string>{"play.x.other", "play.x.api", "play.x.other"}));
}

TEST_F(Pull, ManifestProblems) {
  struct Case {
    const char* name;
    const char* manifest;  // nullptr: none
    std::string out;
    int status;
  };
  const std::vector<Case> cases = {
      {"no manifest", nullptr, "no kiv file found at: .\n", 1},
      {"no tessel section", "project: x\n", "no tessel in kiv.yml\n", 0},
      {"empty lists", "tessel:\n  provides: []\n", "no tessel in kiv.yml\n", 0},
      {"wrong kind", "tessel:\n  provides: play.x.api\n",
       "yaml: line 2: cannot read a text as tessel.provides (a list)\n", 1},
  };
  startRegistry();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work_ / "kiv.yml");
    if (c.manifest != nullptr) put("kiv.yml", c.manifest);
    const auto r = run({"pull"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
  put("kiv.yml", "tessel:\n  provides: [play.x.api\n");
  const auto broken = run({"pull"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("yaml-cpp"), std::string::npos) << broken.out;
  EXPECT_TRUE(pulledNames().empty());
  EXPECT_FALSE(exists("tessel"));
}

TEST_F(Pull, ReviewAnsweredOnStandardInput) {
  startRegistry();
  const std::string diff = "\x1b[31m-service Api { rpc Old(); }\x1b[0m\n\x1b[32m+service Api {}\x1b[0m\n \n";
  struct Case {
    std::string answer;
    bool written;
  };
  for (const Case& c : std::vector<Case>{{"y\n", true}, {"YES\n", true}, {"n\n", false}, {"\n", false}, {"", false}}) {
    SCOPED_TRACE("answer \"" + c.answer + "\"");
    fs::remove_all(work_ / "tessel");
    put("tessel/play/x/api/api.proto", "service Api { rpc Old(); }\n");
    const auto r = run({"pull", "play.x.api"}, c.answer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, diff + kQuestion + (c.written ? kApiWritten : "abort\n"));
    EXPECT_EQ(file("tessel/play/x/api/api.proto"), c.written ? "service Api {}\n" : "service Api { rpc Old(); }\n");
    EXPECT_EQ(exists("tessel/play/x/base/base.proto"), c.written);
  }
}

TEST_F(Pull, OverwriteShowAndAnUnchangedFile) {
  startRegistry();
  put("tessel/play/x/api/api.proto", "local change\n");
  auto r = run({"pull", "--overwrite", "play.x.api"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kApiWritten);
  EXPECT_EQ(file("tessel/play/x/api/api.proto"), "service Api {}\n");

  // Unchanged: neither the file nor its dependencies are written again.
  put("tessel/play/x/base/base.proto", "local base\n");
  r = run({"pull", "play.x.api"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(file("tessel/play/x/base/base.proto"), "local base\n");

  fs::remove_all(work_ / "tessel");
  r = run({"pull", "--show", "play.x.api"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "service Api {}\n\n");
  EXPECT_FALSE(exists("tessel"));
}

TEST_F(Pull, ARegistryErrorEndsTheRun) {
  RegistryOptions failing;
  failing.failures.push_back({"Pull", "NotFound", "tessel play.x.api is not known"});
  startRegistry(failing);
  put("kiv.yml", "tessel:\n  consumes:\n    - name: play.x.api\n    - name: play.x.other\n");
  const auto r = run({"pull"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "tessel play.x.api is not known\n");
  EXPECT_EQ(pulledNames(), std::vector<std::string>{"play.x.api"});
  EXPECT_FALSE(exists("tessel"));
}

PullResponse response(const std::string& name, const std::vector<std::pair<std::string, std::string>>& deps) {
  PullResponse r;
  r.mutable_proto_file()->set_name(name);
  r.mutable_proto_file()->set_body("x\n");
  for (const auto& [path, file] : deps) {
    auto* d = r.add_dependencies();
    d->set_path(path);
    d->mutable_proto_file()->set_name(file);
    d->mutable_proto_file()->set_body("y\n");
  }
  return r;
}

TEST_F(Pull, UnsafeOrIncompleteAnswersAreRefusedWithNothingWritten) {
  struct Case {
    PullResponse seed;
    std::string out;
  };
  PullResponse noFile;
  PullResponse depWithoutFile = response("a.proto", {});
  depWithoutFile.add_dependencies()->set_path("play/x/base");
  const std::vector<Case> cases = {
      {response("../evil.proto", {}),
       "refusing the file name \"../evil.proto\" from the registry: it must be a plain file name\n"},
      {response("..", {}), "refusing the file name \"..\" from the registry: it must be a plain file name\n"},
      {response("a.proto", {{"ok", "b.proto"}, {"../../outside", "c.proto"}}),
       "refusing the dependency path \"../../outside\" from the registry: it must be relative and stay inside the "
       "tessel directory\n"},
      {response("a.proto", {{"/abs", "c.proto"}}),
       "refusing the dependency path \"/abs\" from the registry: it must be relative and stay inside the tessel "
       "directory\n"},
      {response("a.proto", {{"ok", "sub\\c.proto"}}),
       "refusing the file name \"sub\\\\c.proto\" from the registry: it must be a plain file name\n"},
      {noFile, "the registry sent no file for tessel play.x.api\n"},
      {depWithoutFile, "the registry sent a dependency of tessel play.x.api without a file\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].out);
    registry_.reset();
    RegistryOptions seeded;
    seeded.pullSeeds["play.x.api"] = cases[i].seed;
    startRegistry(seeded);
    const auto r = run({"pull", "play.x.api"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, cases[i].out);
    EXPECT_FALSE(exists("tessel"));
    EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 4);  // nothing beside
  }
}

}  // namespace
