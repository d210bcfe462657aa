// A project with a registry: a project directory and a HOME of the test's
// own, and the test registry on a store of the test's own, started when the
// test asks for it. End-to-end tests of the commands derive from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "registry_process.hpp"
#include "temp_dir.hpp"

namespace tesselctl::testing {

class ProjectWithRegistry : public ::testing::Test {
 protected:
  // Makes the HOME and the project directory.
  ProjectWithRegistry();

  // Starts the registry, or starts it again, with `options`: on store_
  // unless they name another store, its own files in <dir_>/<name>.
  void startRegistry(RegistryOptions options = {}, const std::string& name = "registry");

  // `args` after the flags that point the program at the plaintext registry
  // (127.0.0.1:1 while none runs) and keep it from the update server.
  std::vector<std::string> atRegistry(const std::vector<std::string>& args) const;
  // The command line of `program` with those flags and `args`.
  std::vector<std::string> registryCommand(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) const;

  // Puts three tessels into the store: play.x.api (depending on
  // play.x.base), play.x.base and play.x.other.
  void storeThreeTessels() const;

  // A run of `argv` in the project directory, with HOME home_ and nothing
  // else of the test's environment (isolatedEnv), `input` on standard input.
  ProcessSpec inProject(std::vector<std::string> argv, const std::string& input = "") const;

  // Checks that the registry took one call, a Push with a bearer token
  // ("bearer ey...") and `role` as the selected role; `bearer`, when given,
  // gets that authorization value. Fatal failures: wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void expectOnePushAs(const std::string& role, std::string* bearer = nullptr) const;

  // Checks that the token cache under home_ holds one entry, its folder and
  // file for the owner alone (0700, 0600).
  void expectOneCacheEntryForTheOwnerAlone() const;

  // A file of the project by its relative path.
  std::string file(const std::string& rel) const;
  void put(const std::string& rel, const std::string& content) const;
  bool exists(const std::string& rel) const;

  TempDir dir_;
  std::filesystem::path home_ = dir_ / "home";
  std::filesystem::path work_ = dir_ / "work";
  std::filesystem::path store_ = dir_ / "store";
  std::optional<RegistryProcess> registry_;
};

}  // namespace tesselctl::testing
