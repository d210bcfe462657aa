// The pieces of a signed release: the strict reader of the statement, its
// release time, the key text of the build setting (in the program and in
// CMake's check of the build settings), and Ed25519 itself against the known
// answer of RFC 8032.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "process.hpp"
#include "release_key.hpp"
#include "temp_dir.hpp"
#include "updater/ed25519.hpp"
#include "updater/release_statement.hpp"

namespace {

using tesselctl::updater::ed25519KeyFromBase64;
using tesselctl::updater::ed25519Verify;
using tesselctl::updater::readReleaseStatement;
using tesselctl::updater::readReleaseTime;
using namespace std::chrono;

const std::string kDigest = "7630af112865714d0d12f1b944501cd3a4617ba060d78c23bafbb9266d55da6e";
const std::string kStatement =
    "name tesselctl\nos linux\narch amd64\nsha256 " + kDigest + "\nsize 15728640\nreleased 2024-02-29T23:59:59Z\n";

TEST(ReleaseStatement, ReadsTheSixKeysInAnyOrder) {
  for (const std::string& text : {kStatement, "released 2024-02-29T23:59:59Z\nsize 15728640\nsha256 " + kDigest +
                                                  "\narch amd64\nos linux\nname tesselctl\n"}) {
    auto statement = readReleaseStatement(text);
    ASSERT_TRUE(statement) << statement.error();
    EXPECT_EQ(statement->name, "tesselctl");
    EXPECT_EQ(statement->os, "linux");
    EXPECT_EQ(statement->arch, "amd64");
    EXPECT_EQ(statement->sha256, kDigest);
    EXPECT_EQ(statement->size, 15728640u);
    EXPECT_EQ(statement->releasedText, "2024-02-29T23:59:59Z");
    EXPECT_EQ(statement->released, sys_days(2024y / February / 29) + 23h + 59min + 59s);
  }
  // Sizes reach the end of the 64-bit range, and no further.
  const std::string largest = std::to_string(std::numeric_limits<std::uint64_t>::max());
  std::string text = kStatement;
  text.replace(text.find("15728640"), 8, largest);
  auto statement = readReleaseStatement(text);
  ASSERT_TRUE(statement) << statement.error();
  EXPECT_EQ(statement->size, std::numeric_limits<std::uint64_t>::max());
}

// Whatever the reader lets through is what a signature vouches for, so
// every other form is refused, each with the fault it has.
TEST(ReleaseStatement, RefusesEveryOtherForm) {
  auto replaced = [](std::string from, std::string to) {
    std::string text = kStatement;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string error;
  };
  std::vector<Case> cases = {
      {"", "the statement has no \"name\""},
      {replaced("arch amd64\n", ""), "the statement has no \"arch\""},
      {replaced("size 15728640\n", ""), "the statement has no \"size\""},
      {kStatement + "os windows\n", "line 7: a second \"os\""},
      {kStatement + "channel stable\n", "line 7: the line's key is none of name, os, arch, sha256, size and released"},
      {kStatement + "\n", "line 7: the line is not a key, a space and a value"},
      {kStatement.substr(0, kStatement.size() - 1), "line 6: the line does not end in a line feed"},
      {replaced("name ", "Name "), "line 1: the line's key is none of name, os, arch, sha256, size and released"},
      {replaced("name ", "name\t"), "line 1: the line is not a key, a space and a value"},
      {replaced("os linux\n", "os linux\r\n"), "the \"os\" is not a word of letters, digits, '.', '_' and '-'"},
      {replaced("os ", "os  "), "the \"os\" is not a word of letters, digits, '.', '_' and '-'"},
      {replaced("tesselctl", ".."), "the \"name\" is not a word of letters, digits, '.', '_' and '-'"},
      {replaced("amd64", ""), "the \"arch\" is not a word of letters, digits, '.', '_' and '-'"},
      {replaced("amd64", "amd64/../x"), "the \"arch\" is not a word of letters, digits, '.', '_' and '-'"},
      {replaced(kDigest, kDigest.substr(1)), "the \"sha256\" is not 64 lower-case hexadecimal digits"},
      {replaced("7630af", "7630AF"), "the \"sha256\" is not 64 lower-case hexadecimal digits"},
      {replaced("Z\n", "\n"), "the \"released\": the release time is not of the form YYYY-MM-DDTHH:MM:SSZ"},
  };
  // Each size has one text, and a build is never empty.
  const std::string badSize = "the \"size\" is not a number of bytes in decimal digits without a leading zero";
  for (const char* size : {"0", "015728640", "+15728640", "-1", "15728640 ", "1.5e7", "0x10", "",
                           "18446744073709551616", "99999999999999999999999"}) {
    cases.push_back({replaced("size 15728640", std::string("size ") + size), badSize});
  }
  for (const auto& c : cases) {
    auto statement = readReleaseStatement(c.text);
    ASSERT_FALSE(statement) << ::testing::PrintToString(c.text);
    EXPECT_EQ(statement.error(), c.error) << ::testing::PrintToString(c.text);
  }
}

TEST(ReleaseTime, OnlyTheOneUtcFormOfATimeThatExists) {
  EXPECT_EQ(readReleaseTime("1970-01-01T00:00:00Z").value(), sys_seconds{});
  EXPECT_EQ(readReleaseTime("2025-06-01T12:00:00Z").value(), sys_days(2025y / June / 1) + 12h);
  const char* shape = "the release time is not of the form YYYY-MM-DDTHH:MM:SSZ";
  const char* day = "the release time names a day that does not exist";
  const char* timeOfDay = "the release time names a time of day that does not exist";
  const std::pair<const char*, const char*> refused[] = {
      {"2025-06-01t12:00:00z", shape},
      {"2025-06-01 12:00:00Z", shape},
      {"2025-06-01T12:00:00+00:00", shape},
      {"2025-06-01T12:00:00.5Z", shape},
      {"2025-6-01T12:00:00Z", shape},
      {"+025-06-01T12:00:00Z", shape},
      {"", shape},
      {"2023-02-29T00:00:00Z", day},
      {"2025-13-01T00:00:00Z", day},
      {"2025-04-31T00:00:00Z", day},
      {"2025-00-10T00:00:00Z", day},
      {"2025-06-01T24:00:00Z", timeOfDay},
      {"2025-06-01T23:60:00Z", timeOfDay},
      {"2016-12-31T23:59:60Z", timeOfDay},
  };
  for (const auto& [text, error] : refused) {
    auto t = readReleaseTime(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error(), error) << text;
  }
}

// RFC 8032, section 7.1, test 2: a one-byte message.
const std::string kRfcKey = "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=";
std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}
const std::string kRfcSignature = fromHex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

TEST(Ed25519, VerifiesTheKnownAnswerAndNothingElse) {
  auto key = ed25519KeyFromBase64(kRfcKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"),
            std::string(key->begin(), key->end()));
  EXPECT_TRUE(ed25519Verify(*key, "r", kRfcSignature));

  EXPECT_FALSE(ed25519Verify(*key, "s", kRfcSignature));
  EXPECT_FALSE(ed25519Verify(*key, "r\n", kRfcSignature));
  std::string flipped = kRfcSignature;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(ed25519Verify(*key, "r", flipped));
  EXPECT_FALSE(ed25519Verify(*key, "r", kRfcSignature.substr(0, 63)));
  EXPECT_FALSE(ed25519Verify(*key, "r", kRfcSignature + "x"));
  auto other = *key;
  other[0] ^= 1;
  EXPECT_FALSE(ed25519Verify(other, "r", kRfcSignature));
}

// The one text of 32 bytes: 43 characters whose last has no spare bits set,
// and "=".
TEST(Ed25519, KeyTextsAreCanonicalBase64OfThirtyTwoBytes) {
  const std::string refused[] = {
      "",
      kRfcKey.substr(0, 43),                               // no padding
      kRfcKey + "=",                                       // too long
      "PUAXw-hDiVqStwqnTRt_vJyYLM8uxJaMwM1V8Sr0Zgw=",      // URL-safe alphabet
      "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgx=",      // spare bits set
      " PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw",      // a space in place of a character
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // 36 bytes
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(ed25519KeyFromBase64(text)) << text;
  }
}

// The points of order 1, 2, 4 and 8 in every encoding the curve's decoding
// takes: canonical, x = 0 with the sign bit set, and y written as y + p.
const std::string kSmallOrderKeys[] = {
    "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",
    "7v///////////////////////////////////////38=", "7v////////////////////////////////////////8=",
    "7P///////////////////////////////////////38=", "7P////////////////////////////////////////8=",
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",
    "7f///////////////////////////////////////38=", "7f////////////////////////////////////////8=",
    "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU=", "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU=",
    "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o=", "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o=",
};
const char* kSmallOrder = "a point of small order, for which signatures can be made without any private key";

tesselctl::updater::Ed25519PublicKey rawKey(const std::string& text) {
  unsigned char raw[33] = {};
  EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(text.data()), 44), 33) << text;
  tesselctl::updater::Ed25519PublicKey key{};
  std::copy_n(raw, key.size(), key.begin());
  return key;
}

// With any of them as its key, OpenSSL takes a signature that nobody made
// (found within a few messages): the reader refuses each as a key, and a
// verification with its bytes fails however they got there.
TEST(Ed25519, KeysOfSmallOrderAreRefusedThoughOpenSslTakesTheirForgeries) {
  for (const auto& text : kSmallOrderKeys) {
    std::string message;
    std::optional<std::string> forged;
    for (int i = 0; i < 64 && !forged; ++i) {
      message = "name tesselctl " + std::to_string(i);
      forged = tesselctl::testing::forgedSignature(text, message);
    }
    ASSERT_TRUE(forged) << text << ": OpenSSL took no forgery";
    auto key = ed25519KeyFromBase64(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), kSmallOrder) << text;
    EXPECT_FALSE(ed25519Verify(rawKey(text), message, *forged)) << text;
  }
  // The forgery is no signature for a real key.
  const std::string real = tesselctl::testing::ReleaseKey::generate().publicBase64();
  for (int i = 0; i < 64; ++i) {
    EXPECT_FALSE(tesselctl::testing::forgedSignature(real, "name tesselctl " + std::to_string(i)));
  }
}

// Configuring with release settings: cmake/ReleaseSettings.cmake run by
// `cmake -P` as CMakeLists.txt runs it. Gives the exit status and the
// message, its lines joined (CMake wraps them), or the keys built in.
struct Configured {
  int status;
  std::string said;
};
Configured configure(const std::string& keys, const std::string& released) {
  tesselctl::testing::TempDir home;
  tesselctl::testing::ProcessSpec spec;
  spec.argv = {TESSELCTL_CMAKE, "-DKEYS=" + keys, "-DRELEASED=" + released, "-P", TESSELCTL_RELEASE_SETTINGS_CHECK};
  spec.env = tesselctl::testing::isolatedEnv(home.path());
  auto r = tesselctl::testing::runProcess(spec);
  std::string said = std::regex_replace(r.out + r.err, std::regex(R"(\s+)"), " ");
  return {r.status, said};
}

TEST(ReleaseSettings, EveryKeyOfSmallOrderStopsTheConfiguration) {
  const std::string good = tesselctl::testing::ReleaseKey::generate().publicBase64();
  for (const auto& text : kSmallOrderKeys) {
    // One among good keys is enough to forge with.
    auto c = configure(good + "," + text, "2025-06-01T12:00:00Z");
    EXPECT_NE(c.status, 0) << text;
    EXPECT_NE(c.said.find("release key \"" + text + "\" is " + kSmallOrder), std::string::npos) << c.said;
  }
}

TEST(ReleaseSettings, OnlyRealKeysAndARealInstantConfigure) {
  const std::string k1 = tesselctl::testing::ReleaseKey::generate().publicBase64();
  const std::string k2 = tesselctl::testing::ReleaseKey::generate().publicBase64();
  struct Case {
    std::string keys;
    std::string released;
    std::string said;  // the built-in keys, or the start of the error
  };
  const std::string noKey = "hold no key: leave TESSELCTL_UPDATE_PUBLIC_KEYS empty for a build without release keys";
  const Case cases[] = {
      {"", "", "built in: []"},
      {"", "2024-02-29T23:59:59Z", "built in: []"},
      {" " + k1 + " ; " + k2 + ",", "2000-02-29T00:00:00Z", "built in: [" + k1 + "," + k2 + "]"},
      // A setting made of empty values, as "$K1,$K2" with both unset.
      {",", "2025-06-01T12:00:00Z", "the release keys \",\" " + noKey},
      {" , ;", "2025-06-01T12:00:00Z", "the release keys \" , ;\" " + noKey},
      {" ", "", "the release keys \" \" " + noKey},
      {k1, "", "release keys need a release time"},
      {k1, "2025-02-30T25:61:61Z", "release time \"2025-02-30T25:61:61Z\" names a day that does not exist"},
      {"", "2023-02-29T00:00:00Z", "release time \"2023-02-29T00:00:00Z\" names a day that does not exist"},
      {"", "1900-02-29T00:00:00Z", "release time \"1900-02-29T00:00:00Z\" names a day that does not exist"},
      {"", "2025-00-10T00:00:00Z", "release time \"2025-00-10T00:00:00Z\" names a day that does not exist"},
      {"", "2025-04-31T00:00:00Z", "release time \"2025-04-31T00:00:00Z\" names a day that does not exist"},
      {"", "2025-06-01T24:00:00Z", "release time \"2025-06-01T24:00:00Z\" names a time of day that does not exist"},
      {"", "2025-06-01T23:60:00Z", "release time \"2025-06-01T23:60:00Z\" names a time of day that does not exist"},
      {"", "2016-12-31T23:59:60Z", "release time \"2016-12-31T23:59:60Z\" names a time of day that does not exist"},
      {"", "2025-06-01 12:00:00Z", "release time \"2025-06-01 12:00:00Z\" is not of the form YYYY-MM-DDTHH:MM:SSZ"},
  };
  for (const auto& c : cases) {
    auto r = configure(c.keys, c.released);
    const bool accepted = c.said.starts_with("built in: ");
    EXPECT_EQ(r.status == 0, accepted) << c.keys << " " << c.released << ": " << r.said;
    EXPECT_NE(r.said.find(c.said), std::string::npos) << c.keys << " " << c.released << ": " << r.said;
  }
}

}  // namespace
