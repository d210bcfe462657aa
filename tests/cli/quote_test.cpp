// The parser's quoting of a word in its messages: what could disturb a
// terminal is escaped, well-formed UTF-8 is kept.
#include <gtest/gtest.h>

#include "cli/quote.hpp"

namespace tesselctl::cli {
namespace {

TEST(Quoted, EscapesQuotesControlsAndBadBytesAndKeepsWellFormedUtf8) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r", R"("\n\t\r")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", R"("\xff")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},                // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.in), c.out) << c.out;
  }
}

}  // namespace
}  // namespace tesselctl::cli
