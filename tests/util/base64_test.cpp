// The one base64 of the program: both alphabets, with and without fill, and
// the decoder's refusals naming the offending position.
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace {

using tesselctl::base64::Alphabet;
using tesselctl::base64::decode;
using tesselctl::base64::encode;
using tesselctl::base64::Fill;

TEST(Base64, EncodesAndDecodesInBothAlphabets) {
  const struct {
    std::string bytes, standard, url, urlUnpadded;
  } cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      // The two letters in which the alphabets differ.
      {"\xfb\xff\xbf", "+/+/", "-_-_", "-_-_"},
      {std::string("\0\xff", 2), "AP8=", "AP8=", "AP8"},
      {"agent:p@ss:w", "YWdlbnQ6cEBzczp3", "YWdlbnQ6cEBzczp3", "YWdlbnQ6cEBzczp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(encode(c.bytes, Alphabet::Standard, Fill::Padded), c.standard);
    EXPECT_EQ(encode(c.bytes, Alphabet::Url, Fill::Padded), c.url);
    EXPECT_EQ(encode(c.bytes, Alphabet::Url, Fill::Unpadded), c.urlUnpadded);
    EXPECT_EQ(decode(c.standard, Alphabet::Standard).value_or("(refused)"), c.bytes);
    EXPECT_EQ(decode(c.url, Alphabet::Url).value_or("(refused)"), c.bytes);
    EXPECT_EQ(decode(c.urlUnpadded, Alphabet::Url).value_or("(refused)"), c.bytes);
  }
}

TEST(Base64, RefusesWhatNoEncodingGivesAtItsPosition) {
  const struct {
    std::string text;
    Alphabet alphabet;
    std::size_t position;
  } cases[] = {
      {"-_-_", Alphabet::Standard, 0},  // the other alphabet's letters
      {"+/+/", Alphabet::Url, 0},      {"Zm9v!A", Alphabet::Url, 4},
      {"Zm9vY", Alphabet::Url, 5},                                          // a length no encoding has
      {"Zg=A", Alphabet::Url, 2},                                           // fill inside the text
      {"Z===", Alphabet::Url, 1},      {"Zm9vZg=", Alphabet::Standard, 6},  // fill that does not complete a group
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode(c.text, c.alphabet);
    ASSERT_FALSE(decoded) << *decoded;
    EXPECT_EQ(decoded.error(), "illegal base64 data at input byte " + std::to_string(c.position));
  }
}

}  // namespace
