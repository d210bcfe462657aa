// Text handed on in pieces (to a console, which takes whole characters).
#include <gtest/gtest.h>

#include "util/system_text.hpp"

namespace {

using tesselctl::files::completeUtf8Length;

TEST(CompleteUtf8Length, HoldsBackOnlyASequenceMoreBytesCanComplete) {
  const struct {
    std::string text;
    std::size_t ready;
  } cases[] = {
      {"", 0},
      {"plain", 5},
      {"\xc3\xb6", 2},      // ö whole
      {"a\xc3", 1},         // ö cut after its lead byte
      {"a\xe6\x97", 1},     // 日 cut after two of three
      {"\xe6\x97\xa5", 3},  // 日 whole
      {"\xf0\x9f\x98", 0},  // 😀 cut after three of four
      {"\xf0\x9f\x98\x80", 4},
      {"a\x80\x80", 3},  // stray continuation bytes: nothing to wait for
      {"a\xff", 2},      // never UTF-8: the converter replaces it
      {"a\xc0", 2},      // an overlong lead: never valid
      {"\x80\x80\x80\x80", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completeUtf8Length(c.text), c.ready) << testing::PrintToString(c.text);
  }
}

}  // namespace
