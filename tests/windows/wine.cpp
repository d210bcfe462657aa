#include "wine.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include "process.hpp"

namespace tesselctl::testing {
namespace {

namespace fs = std::filesystem;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::expected<Wine, std::string> wineFromEnvironment() {
  Wine wine;
  wine.loader = variable("TESSELCTL_WINE");
  wine.exe = variable("TESSELCTL_WINE_EXE");
  wine.prefix = variable("WINEPREFIX");
  if (wine.loader.empty() || wine.exe.empty()) {
    return std::unexpected(
        "the Windows program is not named: set TESSELCTL_WINE (wine64) and TESSELCTL_WINE_EXE (the loopback "
        "build's tesselctl.exe), as scripts/windows/test.sh does");
  }
  // The cases clear the prefix user's settings: never those of a user's own prefix.
  if (wine.prefix.empty()) {
    return std::unexpected("WINEPREFIX is not set: the cases need a Wine prefix of their own");
  }
  for (const fs::path& file : {wine.loader, wine.exe}) {
    if (!fs::is_regular_file(file)) {
      return std::unexpected(file.string() + " does not exist");
    }
  }
  // Wine names the profile directory after the Unix account, not $USER.
  const passwd* account = ::getpwuid(::getuid());
  if (account == nullptr) {
    return std::unexpected("the Unix account of this process has no name");
  }
  wine.home = wine.prefix / "drive_c" / "users" / account->pw_name;
  if (!fs::is_directory(wine.home)) {
    return std::unexpected(wine.home.string() + " does not exist: the prefix was not made with wineboot");
  }
  wine.exe = fs::absolute(wine.exe);
  return wine;
}

std::map<std::string, std::string> wineEnv(const Wine& wine, const fs::path& home, const fs::path& certFile) {
  auto env = isolatedEnv(home, certFile);
  env["WINEPREFIX"] = wine.prefix.string();
  env["WINEDEBUG"] = "-all";
  // Keeps a prefix update from asking to install Mono or Gecko.
  env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  return env;
}

std::vector<std::string> wineArgv(const Wine& wine, const fs::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {wine.loader.string(), exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string windowsPath(const fs::path& unixPath) {
  std::string path = "Z:" + unixPath.string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace tesselctl::testing
