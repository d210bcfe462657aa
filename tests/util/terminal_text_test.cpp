// Text from outside the program on its way to a terminal: a fatal error's
// lines keep their tabs and line feeds, a one-line text (a location from
// the update server) keeps none, a file's text keeps the carriage return of
// a Windows line end as well, and none lets an escape sequence, a stray
// carriage return, a C1 control or a bidirectional override through.
#include <gtest/gtest.h>

#include "util/terminal_text.hpp"

namespace {

using tesselctl::console::holdsControlCharacter;
using tesselctl::console::Lines;
using tesselctl::console::serverMessage;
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
      {"\xc3\xa9t\xc3\xa9 \\x1b", "\xc3\xa9t\xc3\xa9 \\x1b",
       "\xc3\xa9t\xc3\xa9 \\x1b"},  // UTF-8 and backslashes as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminalText(c.text, Lines::Several), c.several) << c.text;
    EXPECT_EQ(terminalText(c.text, Lines::One), c.one) << c.text;
  }
}

// The characters beyond ASCII that a terminal acts on or that reorder or
// hide text, the edges of each range, and what merely looks close to them:
// the same in every mode.
TEST(TerminalText, C1AndFormatControlsShowAsCodePoints) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},                                               // a one-character CSI
      {"\xc2\x80|\xc2\x9f|\xc2\xa0", "\\u0080|\\u009f|\xc2\xa0"},  // C1's edges; no-break space kept
      {"abc\xe2\x80\xae"
       "fed",
       "abc\\u202efed"},  // right-to-left override
      {"\xe2\x80\x8a\xe2\x80\x8b\xe2\x80\x8f\xe2\x80\x90", "\xe2\x80\x8a\\u200b\\u200f\xe2\x80\x90"},
      {"\xe2\x80\xa9\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf", "\xe2\x80\xa9\\u202a\\u202e\xe2\x80\xaf"},
      {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa", "\xe2\x81\xa5\\u2066\\u2069\xe2\x81\xaa"},
      // Bytes outside UTF-8: 0x80-0x9F are C1 controls to an 8-bit terminal;
      // the others (Latin-1 text, the lead of a cut sequence) stay as they are.
      {"\x9b"
       "31m \xe9t\xe9 \xe2\x80",
       "\\x9b31m \xe9t\xe9 \xe2\\x80"},
      {"\xc0\x9b \xed\xa0\x80", "\xc0\\x9b \xed\xa0\\x80"},  // overlong, surrogate: stray bytes
      {"\xf0\x9f\x98\x80 \xe4\xb8\xad", "\xf0\x9f\x98\x80 \xe4\xb8\xad"},
  };
  for (const auto& c : cases) {
    for (const Lines lines : {Lines::Several, Lines::One, Lines::FileText}) {
      EXPECT_EQ(terminalText(c.text, lines), c.shown) << c.text;
    }
  }
}

TEST(TerminalText, AFilesTextKeepsTabsLineFeedsAndWindowsLineEnds) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"syntax = \"proto3\";\n\tmessage A {}\r\n", "syntax = \"proto3\";\n\tmessage A {}\r\n"},
      {"line\r", "line\r"},  // a review line of a file with Windows line ends
      {"keep\rover\r\r\n", "keep\\x0dover\\x0d\r\n"},
      {"\x1b]0;title\x07\x1b[2J\x1b[H", "\\x1b]0;title\\x07\\x1b[2J\\x1b[H"},
      {"\x08\x0b\x0c\x7f", "\\x08\\x0b\\x0c\\x7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminalText(c.text, Lines::FileText), c.shown) << c.text;
  }
  std::string appended = "> ";
  tesselctl::console::appendTerminalText(appended,
                                         "a\x1b"
                                         "b",
                                         Lines::FileText);
  EXPECT_EQ(appended, "> a\\x1bb");
}

TEST(TerminalText, AServersMessageIndentsItsFurtherLines) {
  EXPECT_EQ(serverMessage("not here"), "not here");
  EXPECT_EQ(serverMessage("not here\nupdate successful"), "not here\n  update successful");
  EXPECT_EQ(serverMessage("a\n\nb\n"), "a\n  \n  b\n  ");
  EXPECT_EQ(serverMessage("x\r\n\xe2\x80\xae\x1b[2J\t"), "x\\x0d\n  \\u202e\\x1b[2J\t");
  // Shown again as a fatal error is, it stays as it is.
  const std::string shown = serverMessage("a\x1b\n\xc2\x9b");
  EXPECT_EQ(terminalText(shown, Lines::Several), shown);
}

// The name rule of the registry's file names and dependency paths.
TEST(TerminalText, WhichTextsHoldControlCharacters) {
  const struct {
    std::string text;
    bool holds;
  } cases[] = {
      {"c.proto", false},
      {"tab\tin.proto", false},
      {"\xc3\xa9t\xc3\xa9.proto", false},
      {"latin1\xe9.proto", false},
      {"", false},
      {"c \x1b[31mRED \x1b[0m.proto", true},
      {"x/\x1b]0;T\x07\r> fake", true},
      {"line\nfeed", true},
      {"cr\r", true},
      {std::string("nul\0", 4), true},
      {"del\x7f", true},
      {"c1\xc2\x9b", true},
      {"stray\x85", true},
      {"rlo\xe2\x80\xae", true},
      {"zwsp\xe2\x80\x8b", true},
      {"isolate\xe2\x81\xa9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holdsControlCharacter(c.text), c.holds) << c.text;
  }
}

}  // namespace
