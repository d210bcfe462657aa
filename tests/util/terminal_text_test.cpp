// Text from outside the program on its way to a terminal: a fatal error's
// lines keep their tabs and line feeds, a one-line text (a location from
// the update server) keeps none, and neither lets an escape sequence or a
// carriage return through.
#include <gtest/gtest.h>

#include "util/terminal_text.hpp"

namespace {

using tesselctl::console::Lines;
using tesselctl::console::terminalText;

TEST(TerminalText, ControlCharactersShowAsHexOnOneLineOrSeveral) {
  struct Case {
    std::string text;
    std::string several;
    std::string one;
  };
  const Case cases[] = {
      {"https://download.example/linux/amd64/tesselctl", "https://download.example/linux/amd64/tesselctl",
       "https://download.example/linux/amd64/tesselctl"},
      {"a\nupdate successful\n\x1b[8m", "a\nupdate successful\n\\x1b[8m", "a\\x0aupdate successful\\x0a\\x1b[8m"},
      {"tab\there\r", "tab\there\\x0d", "tab\\x09here\\x0d"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nul\\x00del\\x7f"},
      {"\xc3\xa9t\xc3\xa9 \\x1b", "\xc3\xa9t\xc3\xa9 \\x1b", "\xc3\xa9t\xc3\xa9 \\x1b"},  // UTF-8 and backslashes as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminalText(c.text, Lines::Several), c.several) << c.text;
    EXPECT_EQ(terminalText(c.text, Lines::One), c.one) << c.text;
  }
}

}  // namespace
