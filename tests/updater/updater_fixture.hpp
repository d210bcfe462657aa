// In-process tests of the updater: a fresh directory, a local HTTPS update
// server trusted through SSL_CERT_FILE, a stand-in "executable" file in the
// directory, and string streams in place of the console.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "update_server.hpp"
#include "updater/updater.hpp"

namespace tesselctl::testing {

class UpdaterTest : public ::testing::Test {
 protected:
  static constexpr const char* kCurrentBuild = "current build\n";
  static constexpr const char* kNewBuild = "#!/bin/sh\necho new build\n";

  UpdaterTest() : server_(dir_ / "ca") {
    ::setenv("SSL_CERT_FILE", server_.caFile().c_str(), 1);
    std::filesystem::create_directories(dir_ / "bin");
    exe_ = dir_ / "bin" / "tesselctl";
    writeText(exe_, kCurrentBuild);
    server_.setBuild(kNewBuild);
    server_.setChecksum(sha256Hex(kNewBuild) + "  tesselctl\n");
  }
  ~UpdaterTest() override { ::unsetenv("SSL_CERT_FILE"); }

  // The environment of one run, answering the prompt with `input`.
  updater::Environment env(const std::string& input = "") {
    in_.str(input);
    in_.clear();
    out_.str("");
    return updater::Environment{server_.indexUrl(), server_.base(), exe_, &in_, &out_};
  }

  // The files in the executable's directory, by name.
  std::vector<std::string> binFiles() const { return tesselctl::testing::entryNames(exe_.parent_path()); }

  TempDir dir_;
  UpdateServer server_;
  std::filesystem::path exe_;
  std::istringstream in_;
  std::ostringstream out_;
};

}  // namespace tesselctl::testing
