/*
 * Sets up directories, a registry and command lines for end-to-end tests, and checks what a run
 * left behind. A test usually fills the store, starts the registry, builds its arguments with
 * registryCommand and wraps them with inProject for runProcess. The registry's call log and the
 * files under home_ and work_ then show what the program did.
 */
#include "project_fixture.hpp"

#include <utility>

namespace tesselctl::testing {

ProjectWithRegistry::ProjectWithRegistry() {
  // store_ is not made here, only the directories a run needs.
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(work_);
}

void ProjectWithRegistry::startRegistry(RegistryOptions options, const std::string& name) {
  if (options.storeDir.empty()) {
    options.storeDir = store_;
  }
  // The old registry is destroyed before its successor starts, as both may use the same store and
  // directory. What lies in store_ outlives the restart.
  registry_.reset();
  registry_.emplace(dir_ / name, std::move(options));
}

std::vector<std::string> ProjectWithRegistry::atRegistry(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"--updatecheck=false", "--insecure", "--address",
                                  registry_ ? registry_->address() : "127.0.0.1:1"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::vector<std::string> ProjectWithRegistry::registryCommand(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {program.string()};
  const std::vector<std::string> flagsAndArgs = atRegistry(args);
  argv.insert(argv.end(), flagsAndArgs.begin(), flagsAndArgs.end());
  return argv;
}

void ProjectWithRegistry::expectOnePushAs(const std::string& role, std::string* bearer) const {
  ASSERT_TRUE(registry_);
  const auto calls = registry_->calls();
  // Fatal, because calls[0] is read next.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "Push");
  const std::string authorization = calls[0].metadata.at("authorization").at(0);
  // "ey" is how a JSON object opening with {" begins in base64, as in a JWT.
  EXPECT_TRUE(authorization.starts_with("bearer ey")) << authorization;
  EXPECT_EQ(calls[0].metadata.at("selectedrole"), std::vector<std::string>{role});
  if (bearer != nullptr) {
    *bearer = authorization;
  }
}

void ProjectWithRegistry::expectOneCacheEntryForTheOwnerAlone() const {
  const std::filesystem::path cacheDir = home_ / ".config/ombra/cli-auth";
  // Must hold before the iterator below is dereferenced; an empty folder has no first entry.
  ASSERT_EQ(entryNames(cacheDir).size(), 1u);
  EXPECT_EQ(modeOf(cacheDir), 0700u);
  EXPECT_EQ(modeOf(std::filesystem::directory_iterator(cacheDir)->path()), 0600u);
}

// Writes straight to store_, so no registry need be running, but one started on another store will
// not see these.
void ProjectWithRegistry::storeThreeTessels() const {
  storeTessel(store_, "play.x.base", "base.proto", "message Base {}\n");
  storeTessel(store_, "play.x.api", "api.proto", "service Api {}\n", {"play.x.base"});
  storeTessel(store_, "play.x.other", "other.proto", "service Other {}\n");
}

ProcessSpec ProjectWithRegistry::inProject(std::vector<std::string> argv, const std::string& input) const {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = work_;
  spec.env = isolatedEnv(home_);
  spec.input = input;
  return spec;
}

// A missing file reads as "" too; exists tells the two apart.
std::string ProjectWithRegistry::file(const std::string& rel) const { return readText(work_ / rel); }

void ProjectWithRegistry::put(const std::string& rel, const std::string& content) const {
  writeText(work_ / rel, content);
}

bool ProjectWithRegistry::exists(const std::string& rel) const { return std::filesystem::exists(work_ / rel); }

}  // namespace tesselctl::testing
