// How long the login takes from the browser's POST being answered to
// browserLogin returning: verification, the cache write (a new entry, as a
// first login makes; replacing one adds the flush of the atomic write) and
// the stop of the callback server, which must need no polling interval. Runs the real login
// with a BROWSER script that notes the URL; this program plays the page.
//   build/bench/login/login_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>

#include "auth/domain.hpp"
#include "auth/jwks.hpp"
#include "auth/login.hpp"
#include "test_keys.hpp"
#include "net/url.hpp"

using namespace tesselctl::auth;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const fs::path dir = fs::temp_directory_path() / ("tesselctl-login-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const fs::path urlFile = dir / "url";
  {
    std::ofstream script(dir / "browser");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir / "url.tmp").string() << "' && mv '"
           << (dir / "url.tmp").string() << "' '" << urlFile.string() << "'\n";
  }
  fs::permissions(dir / "browser", fs::perms::owner_all);
  ::setenv("BROWSER", (dir / "browser").c_str(), 1);

  const auto key = tesselctl::testing::TestKey::rsa(2048);
  LoginInputs in;
  in.keycloakAuthURL = authorizationEndpoint("https://localhost:1", "OMBRA");
  in.keycloakDomain = "https://localhost:1";
  in.realm = "OMBRA";
  in.name = "ombra-tessel-cli";
  in.ports = {0};
  in.dialog = Dialog::Disabled;
  in.scopes = {"profile", "openid"};
  in.jwks = *parseKeySet(tesselctl::testing::keySet({key.jwk("k1")}));
  in.hash = "bench";

  std::vector<double> micros;
  for (int i = 0; i < runs; ++i) {
    fs::remove(urlFile);
    in.hash = "bench-" + std::to_string(i);  // a new entry, as a first login writes
    std::optional<Steady::time_point> returned;
    std::thread login([&] {
      auto got = browserLogin(in);
      returned = Steady::now();
      if (!got) {
        std::fprintf(stderr, "login failed: %s\n", got.error().c_str());
        std::exit(1);
      }
    });
    std::string url;
    while (url.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::ifstream f(urlFile);
      std::getline(f, url);
    }
    const std::string query = url.substr(url.find('?') + 1);
    const std::string nonce = tesselctl::net::url::firstQueryValue(query, "nonce").value_or("");
    const std::string redirect = tesselctl::net::url::firstQueryValue(query, "redirect_uri").value_or("");
    const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch() + std::chrono::minutes(5))
                         .count();
    const std::string id =
        tesselctl::testing::signToken(key, "RS256", tesselctl::testing::header("RS256", "k1"),
                                      R"({"nonce":")" + nonce + R"(","exp":)" + std::to_string(exp) + "}");
    httplib::Client browser("127.0.0.1", port);
    const auto answer = browser.Post(
        "/callback", R"({"access_token":"a","id_token":")" + id + R"(","expires_in":"300"})", "application/json");
    const auto answered = Steady::now();
    login.join();
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "the callback did not answer\n");
      return 1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(*returned - answered).count());
  }
  fs::remove_all(dir);
  std::sort(micros.begin(), micros.end());
  std::printf("POST answered -> login returned, %d runs: median %.0f us, p90 %.0f us, max %.0f us\n", runs,
              micros[micros.size() / 2], micros[micros.size() * 9 / 10], micros.back());
  return 0;
}
