// The pieces of a signed release: the strict reader of the statement, its
// release time, the key text of the build setting, and Ed25519 itself
// against the known answer of RFC 8032.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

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
    "name tesselctl\nos linux\narch amd64\nsha256 " + kDigest + "\nreleased 2024-02-29T23:59:59Z\n";

TEST(ReleaseStatement, ReadsTheFiveKeysInAnyOrder) {
  for (const std::string& text :
       {kStatement, "released 2024-02-29T23:59:59Z\nsha256 " + kDigest + "\narch amd64\nos linux\nname tesselctl\n"}) {
    auto statement = readReleaseStatement(text);
    ASSERT_TRUE(statement) << statement.error();
    EXPECT_EQ(statement->name, "tesselctl");
    EXPECT_EQ(statement->os, "linux");
    EXPECT_EQ(statement->arch, "amd64");
    EXPECT_EQ(statement->sha256, kDigest);
    EXPECT_EQ(statement->releasedText, "2024-02-29T23:59:59Z");
    EXPECT_EQ(statement->released, sys_days(2024y / February / 29) + 23h + 59min + 59s);
  }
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
  const Case cases[] = {
      {"", "the statement has no \"name\""},
      {replaced("arch amd64\n", ""), "the statement has no \"arch\""},
      {kStatement + "os windows\n", "line 6: a second \"os\""},
      {kStatement + "channel stable\n", "line 6: the line's key is none of name, os, arch, sha256 and released"},
      {kStatement + "\n", "line 6: the line is not a key, a space and a value"},
      {kStatement.substr(0, kStatement.size() - 1), "line 5: the line does not end in a line feed"},
      {replaced("name ", "Name "), "line 1: the line's key is none of name, os, arch, sha256 and released"},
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
      {"2025-06-01t12:00:00z", shape},      {"2025-06-01 12:00:00Z", shape},
      {"2025-06-01T12:00:00+00:00", shape}, {"2025-06-01T12:00:00.5Z", shape},
      {"2025-6-01T12:00:00Z", shape},       {"+025-06-01T12:00:00Z", shape},
      {"", shape},                          {"2023-02-29T00:00:00Z", day},
      {"2025-13-01T00:00:00Z", day},        {"2025-04-31T00:00:00Z", day},
      {"2025-00-10T00:00:00Z", day},        {"2025-06-01T24:00:00Z", timeOfDay},
      {"2025-06-01T23:60:00Z", timeOfDay},  {"2016-12-31T23:59:60Z", timeOfDay},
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
      kRfcKey.substr(0, 43),                      // no padding
      kRfcKey + "=",                              // too long
      "PUAXw-hDiVqStwqnTRt_vJyYLM8uxJaMwM1V8Sr0Zgw=",  // URL-safe alphabet
      "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgx=",  // spare bits set
      " PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw",  // a space in place of a character
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // 36 bytes
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(ed25519KeyFromBase64(text)) << text;
  }
}

}  // namespace
