/*
 * Runs hasProgramName over a table of argv[0] values, each under both the POSIX and the Windows
 * path rules, so that a row shows where the two differ.
 */
#include "commands/startup.hpp"

#include <initializer_list>
#include <string_view>

#include <gtest/gtest.h>

namespace tesselctl::commands {
namespace {

TEST(ProgramName, AWindowsExtensionIsNoPartOfTheName) {
  struct Case {
    std::string_view argv0;
    bool posix;
    bool windows;
  };
  // Windows drops one ".exe", in either case: "tesselctl.exe.exe" still leaves "tesselctl.exe",
  // which is no match.
  for (const Case& c : std::initializer_list<Case>{
           {"tesselctl", true, true},
           {"/usr/bin/tesselctl", true, true},
           {R"(C:\Tools\tesselctl.exe)", false, true},
           {"tesselctl.EXE", false, true},
           {"tesselctl.exe.exe", false, false},
           {"tessel.exe", false, false},
           {"tesselctl.ex", false, false},
           {".exe", false, false},
           {"tesselctl.exe_old", false, false},
       }) {
    EXPECT_EQ(hasProgramName(c.argv0, PathRules::posix), c.posix) << c.argv0;
    EXPECT_EQ(hasProgramName(c.argv0, PathRules::windows), c.windows) << c.argv0;
  }
}

}  // namespace
}  // namespace tesselctl::commands
