/*
 * Points HOME at the test's own directory and lets the fake provider serve the key, under id k1,
 * that signedIdToken signs with.
 */
#include "authentication_fixture.hpp"

#include <chrono>
#include <cstdlib>

namespace tesselctl::testing {

void AuthenticationTest::SetUp() {
  ::setenv("HOME", home_.path().c_str(), 1);
  provider_.setKeySet(200, keySet({key_.jwk("k1")}));
}

void AuthenticationTest::TearDown() { ::unsetenv("BROWSER"); }

void AuthenticationTest::useBrowser(const std::filesystem::path& file, const std::string& script) const {
  writeText(file, script);
  // Without the execute bit the script could not be started as a program.
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  ::setenv("BROWSER", file.c_str(), 1);
}

std::string AuthenticationTest::signedIdToken(const std::string& nonce, const std::string& moreClaims) const {
  // moreClaims directly follows the exp number, so it must be empty or begin with a comma.
  return signToken(key_, "RS256", header("RS256", "k1"),
                   R"({"nonce":")" + nonce + R"(","exp":)" + std::to_string(nowSeconds() + 300) + moreClaims + "}");
}

std::int64_t AuthenticationTest::nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace tesselctl::testing
