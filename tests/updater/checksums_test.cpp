/*
 * Checks the three checksum calls against two things that each test sets itself: the bytes of the
 * executable at exe_ and the document served beside the build URL. localChecksum digests the file,
 * remoteChecksum cuts a word out of the served text, and isUpToDate compares the two results.
 * env() is called after exe_ is changed, and server_ must be given its document before the call
 * that fetches it.
 */
#include <gtest/gtest.h>

#include "updater_fixture.hpp"

namespace {

using tesselctl::testing::sha256Hex;
using tesselctl::testing::UpdaterTest;
using tesselctl::testing::writeText;
using tesselctl::updater::isUpToDate;
using tesselctl::updater::localChecksum;
using tesselctl::updater::remoteChecksum;

class ChecksumsTest : public UpdaterTest {};

TEST_F(ChecksumsTest, LocalDigestIsTheExecutablesSha256InLowerCaseHex) {
  writeText(exe_, "abc");
  auto digest = localChecksum(env());
  ASSERT_TRUE(digest) << digest.error();
  // This is the published SHA-256 test vector for "abc", so the check does not lean on sha256Hex,
  // which the next one uses.
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Larger than one read block, and not a multiple of it.
  const std::string big(300'001, '\x9c');
  writeText(exe_, big);
  EXPECT_EQ(localChecksum(env()).value_or(""), sha256Hex(big));
}

TEST_F(ChecksumsTest, LocalDigestFailuresPassOnUnchanged) {
  auto e = env();
  // The environment carries either a path or an error text. Here it is the error, which must come
  // back without a prefix.
  e.executable = std::unexpected(std::string("readlink /proc/self/exe: no such file or directory"));
  EXPECT_EQ(localChecksum(e).error(), "readlink /proc/self/exe: no such file or directory");
  std::filesystem::remove(exe_);
  EXPECT_EQ(localChecksum(env()).error(), "open " + exe_.string() + ": no such file or directory");
}

TEST_F(ChecksumsTest, RemoteDigestIsTheFirstWordUpToASingleSpace) {
  const std::string digest = sha256Hex("build");
  struct Case {
    std::string document;
    int status;
    std::string word;
  };
  // Only a space ends the word: a line feed stays in it, and a leading space leaves it empty. The
  // status is not looked at, so the 404 page is cut at its first space like a digest.
  const Case cases[] = {
      {digest + "  tesselctl-linux-amd64\n", 200, digest},
      {digest + "\n", 200, digest + "\n"},  // nothing is trimmed
      {digest, 200, digest},
      {" " + digest, 200, ""},
      {"", 200, ""},
      {"<html><body>Not Found</body></html>", 404, "<html><body>Not"},
  };
  for (const auto& c : cases) {
    server_.setChecksum(c.document, c.status);
    auto word = remoteChecksum(server_.buildUrl() + ".checksum");
    ASSERT_TRUE(word) << word.error();
    EXPECT_EQ(*word, c.word) << c.document;
  }

  // No digest is that long: the server is not allowed to fill our memory.
  server_.setChecksum(std::string(1 << 20, 'a') + " x");
  // The space comes after 1,048,576 bytes, sixteen times the limit, so the word does end but too
  // late to be accepted.
  auto huge = remoteChecksum(server_.buildUrl() + ".checksum");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(),
            "could not read checksum from server: the checksum document's first word is longer than 65536 bytes");
}

TEST_F(ChecksumsTest, UpToDateOnlyWhenTheDigestsAreEqualByteForByte) {
  const std::string local = sha256Hex(kCurrentBuild);
  std::string upper = local;
  // The lambda takes unsigned char because std::toupper is undefined for negative values. Digits
  // stay as they are, so only the letters a to f differ from local.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    std::string document;
    bool upToDate;
  };
  const Case cases[] = {
      {local + "  tesselctl\n", true},
      {local, true},
      {local + "\n", false},
      {upper + "  tesselctl\n", false},
      {sha256Hex(kNewBuild) + "  tesselctl\n", false},
      {"<!DOCTYPE html>\n<title>Error</title>", false},
  };
  for (const auto& c : cases) {
    server_.setChecksum(c.document);
    // The rows marked true rely on exe_ already holding kCurrentBuild, which this test does not
    // write.
    auto result = isUpToDate(server_.buildUrl(), env());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.upToDate) << c.document;
  }
}

TEST_F(ChecksumsTest, UpToDateFailuresNameTheirCause) {
  std::filesystem::remove(exe_);
  EXPECT_EQ(isUpToDate(server_.buildUrl(), env()).error(),
            "could not evaluate checksum of binary: open " + exe_.string() + ": no such file or directory");

  // With the executable back, the local half succeeds and the remote half is the one left to fail.
  writeText(exe_, kCurrentBuild);
  auto refused = isUpToDate("https://localhost:1/build", env());
  ASSERT_FALSE(refused);
  // Only the start is compared, since the text after the last colon comes from the transport.
  EXPECT_EQ(refused.error().rfind("could not retreive remote checksum: could request checksum from server: GET "
                                  "https://localhost:1/build.checksum: ",
                                  0),
            0u)
      << refused.error();
}

}  // namespace
