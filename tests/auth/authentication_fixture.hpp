// The surroundings of a test of the authentication client: HOME a fresh
// directory (the token cache lands there), the fake identity provider
// serving the key set of one signing key (RS256, key id "k1"), and BROWSER,
// when the test names one, a script of the test's own; BROWSER is unset
// again after each test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fake_provider.hpp"
#include "temp_dir.hpp"
#include "test_keys.hpp"

namespace tesselctl::testing {

class AuthenticationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `script`, a shell script, and makes it the BROWSER.
  void useBrowser(const std::filesystem::path& file, const std::string& script) const;

  // An ID token signed with key_ for `nonce`, valid for five minutes;
  // `moreClaims` (",\"name\":value...") is added to its payload.
  std::string signedIdToken(const std::string& nonce, const std::string& moreClaims = "") const;

  // Seconds since the epoch, as a token's "exp" counts them.
  static std::int64_t nowSeconds();

  TempDir home_;
  TempDir caDir_;
  FakeProvider provider_{caDir_.path()};
  static inline const TestKey key_ = TestKey::rsa(2048);
};

}  // namespace tesselctl::testing
