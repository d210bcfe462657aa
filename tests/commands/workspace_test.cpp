/*
 * Exercises the workspace functions: lexical path handling under POSIX and Windows rules, finding
 * and writing proto files below `tessel` in a project directory, checks on names and paths that
 * come from the registry, and the confirmation before an overwrite. The path and registry checks
 * are plain tests that pass the rule set explicitly where it matters, so Windows behaviour is
 * tested on a POSIX system too. The others use a fixture that points the global options at a
 * temporary directory and feeds and captures the standard streams. They then compare return
 * values, exact printed text and the files left on disk. Options and streams are shared by the
 * whole process, so the fixture resets them around each test.
 */
#include "commands/workspace.hpp"

#include <sys/stat.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/errors.hpp"
#include "commands/options.hpp"
#include "temp_dir.hpp"

using tesselctl::testing::modeOf;

namespace {

namespace fs = std::filesystem;
using ombra::kiv::tessel::ProtoFile;
using tesselctl::commands::FatalError;
using tesselctl::commands::options;
using tesselctl::testing::readText;
using tesselctl::testing::TempDir;
using tesselctl::testing::writeText;
namespace cmd = tesselctl::commands;

ProtoFile proto(const std::string& name, const std::string& body) {
  ProtoFile p;
  p.set_name(name);
  p.set_body(body);
  return p;
}

// Each test works in a project directory of its own, with standard input
// and output swapped for strings.
class Workspace : public ::testing::Test {
 protected:
  // The umask is fixed first because it masks creation modes: 022 leaves both 0644 and 0744
  // unchanged, which the mode checks below rely on, while a stricter umask inherited from the
  // shell could remove bits.
  void SetUp() override {
    ::umask(022);
    // This replaces the whole options object, so it has to come before the base path is set; flags
    // such as showOnly from an earlier test do not survive it.
    options() = tesselctl::commands::Options{};
    options().basePath = dir.path().string();
    // rdbuf returns the buffer it replaces. Both old buffers are kept for TearDown, since the
    // string buffers die with the fixture and std::cin and std::cout must not point at them
    // afterwards.
    savedIn_ = std::cin.rdbuf(in_.rdbuf());
    savedOut_ = std::cout.rdbuf(out_.rdbuf());
  }
  void TearDown() override {
    std::cin.rdbuf(savedIn_);
    std::cout.rdbuf(savedOut_);
    std::cin.clear();
    options() = tesselctl::commands::Options{};
  }
  // May be called repeatedly within one test. str() rewinds to the new text, but the error state
  // is held separately by in_ and std::cin: a case that read to the end of input would otherwise
  // make every later read from std::cin fail at once.
  void input(const std::string& text) {
    in_.str(text);
    in_.clear();
    std::cin.clear();
  }
  // Drains the capture, so each call returns only what was printed since the last one and cases in
  // a loop do not see each other's text.
  std::string output() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }
  fs::path tesselDir(const std::string& rel) const { return dir / "tessel" / rel; }

  TempDir dir;

 private:
  std::istringstream in_;
  std::ostringstream out_;
  std::streambuf* savedIn_ = nullptr;
  std::streambuf* savedOut_ = nullptr;
};

TEST(WorkspacePaths, JoinAndNormaliseLexically) {
  // Empty segments vanish instead of producing double or trailing slashes: "a..b" gives "a/b" and
  // "a." gives "a".
  const std::vector<std::pair<std::string, std::string>> tessels = {
      {"a.b.c", "a/b/c"}, {"a..b", "a/b"}, {"a.", "a"}, {"x", "x"}, {"", ""}};
  for (const auto& [name, path] : tessels) {
    EXPECT_EQ(cmd::pathOfTessel(name), path) << name;
  }
  // In "a/../../b" the first ".." cancels "a" and the second has nothing left to cancel, so it
  // stays and gives "../b". Below a root there is nothing above, so "/../a" becomes "/a". An empty
  // result is written as ".".
  const std::vector<std::pair<std::string, std::string>> cleaned = {
      {"./tessel/a", "tessel/a"}, {"a/../../b", "../b"}, {"/../a", "/a"}, {"", "."}, {"a/b/", "a/b"},
      {"a//b/./c", "a/b/c"},      {"..", ".."},          {"a/..", "."}};
  for (const auto& [raw, clean] : cleaned) {
    EXPECT_EQ(cmd::cleanPath(raw), clean) << raw;
  }
  EXPECT_EQ(cmd::joinPath({".", "tessel", "a/b/c", "c.proto"}), "tessel/a/b/c/c.proto");
  // An absolute element does not restart the path, unlike operator/ of std::filesystem::path,
  // which would yield "/abs" here.
  EXPECT_EQ(cmd::joinPath({"base", "tessel", "/abs"}), "base/tessel/abs");
}

// The Windows program joins and prints with "\", reads "/" as a separator too,
// and keeps a drive or share root as it is.
TEST(WorkspacePaths, WindowsRulesJoinWithBackslashAndKeepRoots) {
  const auto windows = cmd::PathRules::windows;
  // "C:\x\..\..\y" has a root, so the surplus ".." is dropped and "C:\y" remains. "C:a\..\..\b" is
  // relative to the drive's current directory, so its surplus ".." is kept after the drive:
  // "C:..\b".
  const std::vector<std::pair<std::string, std::string>> cleaned = {
      {"./tessel/a", "tessel\\a"},
      {"a\\..\\..\\b", "..\\b"},
      {"a/b\\c/", "a\\b\\c"},
      {"", "."},
      {"C:\\x\\..\\..\\y", "C:\\y"},
      {"c:/p/./q", "c:\\p\\q"},
      {"C:a\\..\\..\\b", "C:..\\b"},
      {"C:", "C:"},
      {"\\a\\..\\..", "\\"},
      {"//srv/share/x/../..", "\\\\srv\\share"},
      {"\\\\srv\\share\\a/b", "\\\\srv\\share\\a\\b"},
      // Cleaned once more, each result must read the same.
      {"//srv//x", "\\\\srv\\x"},
      {"./C:x", ".\\C:x"},
      {"a/../C:", ".\\C:"}};
  for (const auto& [raw, clean] : cleaned) {
    EXPECT_EQ(cmd::cleanPath(raw, windows), clean) << raw;
    // Cleaning must be idempotent. That is why "./C:x" keeps its ".\": a bare "C:x" would be read
    // as a drive path the next time.
    EXPECT_EQ(cmd::cleanPath(clean, windows), clean) << raw;
  }
  EXPECT_EQ(cmd::joinPath({".", "tessel", "a/b/c", "c.proto"}, windows), "tessel\\a\\b\\c\\c.proto");
  EXPECT_EQ(cmd::joinPath({"C:\\work\\", "tessel", "dep/x"}, windows), "C:\\work\\tessel\\dep\\x");
}

TEST_F(Workspace, FindsTheFirstProtoFileInByteOrder) {
  struct Case {
    std::vector<std::string> entries;
    std::string chosen;  // empty: none
  };
  // Byte order puts "." (0x2E) before "B" (0x42) and "B" before "b" (0x62). In the last case
  // nothing ends in exactly ".proto": "proto" lacks the dot and "a.protox" runs past it.
  const std::vector<Case> cases = {
      {{"b.proto", "a.proto", "notes.txt"}, "a.proto"},
      {{"b.proto", "B.proto"}, "B.proto"},  // upper case sorts first
      {{"a.proto", ".proto"}, ".proto"},    // exactly ".proto" counts
      {{"proto", "a.protox", "readme"}, ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    // Each case gets a directory of its own, "ta", "tb" and so on, so files from earlier cases
    // cannot be chosen.
    const std::string name = "t" + std::string(1, static_cast<char>('a' + round++));
    for (const auto& entry : c.entries) writeText(tesselDir(name) / entry, "body of " + entry);
    const auto found = cmd::protofileOfTessel(name);
    if (c.chosen.empty()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), "no protofile found for tessel at " + (dir / "tessel" / name).string());
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->name(), c.chosen);
      EXPECT_EQ(found->body(), "body of " + c.chosen);
    }
  }
  // A missing directory reports the failed open with the system's reason, distinct from the "no
  // protofile found" of a directory that exists without a match.
  const auto missing = cmd::protofileOfTessel("no.such");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + (dir / "tessel/no/such").string() + ": no such file or directory");
}

TEST_F(Workspace, WritesProtoWithModesAndAnnouncesTheNormalisedPath) {
  // The extra "/./" must not show up in the announced path, which is compared with the plain one.
  options().basePath = dir.path().string() + "/./";
  cmd::writeProto("a/b/c", proto("c.proto", "body"));
  EXPECT_EQ(output(), "> " + (dir / "tessel/a/b/c/c.proto").string() + "\n");
  EXPECT_EQ(readText(tesselDir("a/b/c/c.proto")), "body");
  EXPECT_EQ(modeOf(tesselDir("a/b/c/c.proto")), 0644u);
  EXPECT_EQ(modeOf(tesselDir("a")), 0744u);
  EXPECT_EQ(modeOf(tesselDir("a/b/c")), 0744u);

  // The same bytes again leave the file as it is; other bytes replace it.
  const auto inode = [&] {
    struct stat st {};
    ::stat(tesselDir("a/b/c/c.proto").c_str(), &st);
    return st.st_ino;
  };
  // The inode number tells a replaced file from a kept one, which its content cannot. Overwriting
  // in place would keep the number, so the final check requires that a new file takes over the
  // name.
  const auto first = inode();
  cmd::writeProto("a/b/c", proto("c.proto", "body"));
  // The path is announced even when the bytes were already there.
  EXPECT_EQ(output(), "> " + (dir / "tessel/a/b/c/c.proto").string() + "\n");
  EXPECT_EQ(inode(), first);
  cmd::writeProto("a/b/c", proto("c.proto", "body 2"));
  EXPECT_EQ(readText(tesselDir("a/b/c/c.proto")), "body 2");
  EXPECT_NE(inode(), first);
}

TEST_F(Workspace, AWriteThatFailsEndsTheRunWithTheSystemsWords) {
  // A regular file holding the name "tessel" makes the creation of the directory fail, whatever
  // user runs the test.
  writeText(dir / "tessel", "a file where the directory belongs");
  try {
    cmd::writeProto("a", proto("a.proto", "x"));
    FAIL() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "mkdir " + (dir / "tessel").string() + ": not a directory");
  }
  // The announcement must not be printed for a write that failed.
  EXPECT_EQ(output(), "");
}

TEST_F(Workspace, RefusesUnsafeNamesAndPathsFromTheRegistry) {
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // stop at "a", which is an acceptable name.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "..\\x", std::string("a\0b", 3), "/etc"}) {
    EXPECT_THROW(cmd::writeProto("ok", proto(name, "x")), FatalError) << name;
    EXPECT_FALSE(cmd::checkRegistryFileName(name)) << name;
  }
  for (const std::string& path : std::vector<std::string>{"..", "../x", "a/../../x", "/etc", std::string("a\0b", 3)}) {
    EXPECT_FALSE(cmd::checkRegistryDependencyPath(path)) << path;
  }
  for (const std::string path : {"..", "../x", "a/../../x"}) {
    EXPECT_THROW(cmd::writeProto(path, proto("x.proto", "x")), FatalError) << path;
  }
  // A ".." is fine as long as the path never ends up above its start: "a/../b" comes down to "b",
  // while "a/../../x" above climbs one level out.
  for (const std::string path : {"", "a", "a/../b", "./a/b/"}) {
    EXPECT_TRUE(cmd::checkRegistryDependencyPath(path)) << path;
  }
  EXPECT_EQ(cmd::checkRegistryFileName(std::string("a\0\"b", 4)).error(),
            "refusing the file name \"a\\x00\\\"b\" from the registry: it must be a plain file name");
  EXPECT_EQ(cmd::checkRegistryDependencyPath("../up").error(),
            "refusing the dependency path \"../up\" from the registry: it must be relative and stay inside the "
            "tessel directory");
  EXPECT_EQ(output(), "");
  // Refusal comes before any directory is made. With the path "..", x.proto would have landed
  // directly in the project directory, which the next line rules out.
  EXPECT_FALSE(fs::exists(dir / "tessel"));
  EXPECT_FALSE(fs::exists(dir / "x.proto"));
}

// A name or path that would carry control characters into the file system
// and onto the terminal is refused under both rules, and the message shows
// it escaped (the fatal error's own escaping does the rest: see
// console::terminalText); a tab is no such character.
TEST(RegistryPaths, ControlCharactersAreRefusedAndShownEscaped) {
  using cmd::PathRules;
  // Control bytes and bytes that are not valid UTF-8 are shown as escapes, but well-formed
  // multibyte characters appear unchanged in the message although they are refused: C2 9B is the
  // control U+009B, while a lone 9B is shown as \x9b. The literals around "2J" are split because a
  // hex escape would otherwise swallow the digit 2.
  const struct {
    std::string text;
    std::string quoted;  // as the message shows it
  } refused[] = {
      {"c \x1b[31mRED \x1b[0m.proto", "\"c \\x1b[31mRED \\x1b[0m.proto\""},
      {"x\x1b]0;T\x07\r> fake", "\"x\\x1b]0;T\\x07\\r> fake\""},
      {"two\nlines", "\"two\\nlines\""},
      {"del\x7f", "\"del\\x7f\""},
      {"csi\xc2\x9b"
       "2J",
       "\"csi\xc2\x9b"
       "2J\""},
      {"rlo\xe2\x80\xaeotorp.exe", "\"rlo\xe2\x80\xaeotorp.exe\""},
      {"zero\xe2\x80\x8bwidth", "\"zero\xe2\x80\x8bwidth\""},
      {"stray\x9b", "\"stray\\x9b\""},
  };
  for (const auto& c : refused) {
    for (const PathRules rules : {PathRules::posix, PathRules::windows}) {
      EXPECT_EQ(cmd::checkRegistryFileName(c.text, rules).error(),
                "refusing the file name " + c.quoted + " from the registry: it must be a plain file name");
      // substr(1) drops the opening quote of the expected text so that "x/" can be put inside the
      // quotes.
      EXPECT_EQ(cmd::checkRegistryDependencyPath("x/" + c.text, rules).error(),
                "refusing the dependency path \"x/" + c.quoted.substr(1) +
                    " from the registry: it must not hold control characters");
    }
  }
  // The no-break space, U+00A0, lies just past the control range U+0080 to U+009F and marks its
  // upper edge.
  for (const std::string ok : {"tab\there.proto", "\xc3\xa9t\xc3\xa9.proto", "nbsp\xc2\xa0.proto"}) {
    for (const PathRules rules : {PathRules::posix, PathRules::windows}) {
      EXPECT_TRUE(cmd::checkRegistryFileName(ok, rules)) << ok;
      EXPECT_TRUE(cmd::checkRegistryDependencyPath("a/" + ok, rules)) << ok;
    }
  }
}

// What the Windows program refuses beyond the POSIX rules: every other
// separator, root and drive form, data streams, devices and names that
// Windows would shorten. Both rule sets are checked on every case.
TEST(RegistryPaths, WindowsRulesRefuseRootsDrivesStreamsAndDevices) {
  using cmd::PathRules;
  // The device check ignores case and looks at the part before the first dot, without trailing
  // blanks: "nul.tar.gz" and "prn .proto" are refused, "conx" and "console.proto" pass. COM and
  // LPT count with one digit from 1 to 9 or a superscript such as C2 B9, so "com0" and "lpt10"
  // pass. A backslash in a file name is refused under both rule sets.
  const struct {
    std::string name;
    bool posixOk;
    bool windowsOk;
  } names[] = {
      {"c.proto", true, true},     {"a:b.proto", true, false}, {"c.proto:stream", true, false},
      {"C:", true, false},         {"con", true, false},       {"CON.proto", true, false},
      {"nul.tar.gz", true, false}, {"Aux", true, false},       {"prn .proto", true, false},
      {"com1.proto", true, false}, {"LPT9", true, false},      {"COM\xC2\xB9", true, false},
      {"com0.proto", true, true},  {"lpt10", true, true},      {"console.proto", true, true},
      {"conx", true, true},        {"c.proto.", true, false},  {"c.proto ", true, false},
      {"a\\b", false, false},      {"..", false, false},       {"", false, false},
  };
  for (const auto& c : names) {
    EXPECT_EQ(cmd::checkRegistryFileName(c.name, PathRules::posix).has_value(), c.posixOk) << c.name;
    EXPECT_EQ(cmd::checkRegistryFileName(c.name, PathRules::windows).has_value(), c.windowsOk) << c.name;
  }
  // Under POSIX rules a backslash is an ordinary character in a path, so "a\..\..\x" is one odd
  // name; under Windows rules it separates, and the path climbs out. Device names, colons and
  // trailing dots or blanks are looked for in every segment, not just the last.
  const struct {
    std::string path;
    bool posixOk;
    bool windowsOk;
  } paths[] = {
      {"a/b/c", true, true},         {"", true, true},
      {"a/../b", true, true},        {"a\\..\\b", true, true},
      {"a\\..\\..\\x", true, false}, {"..\\x", true, false},
      {"\\abs", true, false},        {"\\\\srv\\share", true, false},
      {"//srv/share", false, false}, {"C:", true, false},
      {"C:x", true, false},          {"c:\\x", true, false},
      {"C:/x", true, false},         {"a/b:s/c", true, false},
      {"a/CON/b", true, false},      {"a/lpt1.d", true, false},
      {"nul", true, false},          {"a/b./c", true, false},
      {"a/b /c", true, false},       {"a/com12", true, true},
      {"/etc", false, false},        {"a/../../x", false, false},
  };
  for (const auto& c : paths) {
    EXPECT_EQ(cmd::checkRegistryDependencyPath(c.path, PathRules::posix).has_value(), c.posixOk) << c.path;
    EXPECT_EQ(cmd::checkRegistryDependencyPath(c.path, PathRules::windows).has_value(), c.windowsOk) << c.path;
  }
  EXPECT_EQ(cmd::checkRegistryFileName("Con.proto", PathRules::windows).error(),
            "refusing the file name \"Con.proto\" from the registry: \"Con.proto\" names a device on Windows");
  // The reason quotes the offending segment, the message's start the whole path.
  EXPECT_EQ(cmd::checkRegistryDependencyPath("a/b.", PathRules::windows).error(),
            "refusing the dependency path \"a/b.\" from the registry: Windows drops the dot or blank at the end of "
            "\"b.\"");
  EXPECT_EQ(cmd::checkRegistryDependencyPath("C:\\x", PathRules::windows).error(),
            "refusing the dependency path \"C:\\\\x\" from the registry: it must be relative and stay inside the "
            "tessel directory");
}

TEST_F(Workspace, ConfirmationTakesOnlyYOrYesInAnyCase) {
  struct Case {
    std::string input;
    bool agreed;
  };
  // The answer needs its line end, so "y" cut off by the end of input is a refusal. A carriage
  // return before the newline is tolerated, but blanks are not trimmed.
  const std::vector<Case> cases = {
      {"y\n", true},   {"Y\n", true},   {"yes\n", true},         {"YES\n", true}, {"yEs\n", true},
      {"y\r\n", true}, {"n\n", false},  {"\n", false},           {"", false},     {"y", false},
      {" y\n", false}, {"y \n", false}, {"yes please\n", false}, {"ja\n", false},
  };
  for (const auto& c : cases) {
    input(c.input);
    EXPECT_EQ(cmd::userDoesConfirm("Proceed?"), c.agreed) << '"' << c.input << '"';
    // The function prints "abort" itself on a refusal, so callers need not.
    EXPECT_EQ(output(), c.agreed ? "Proceed? [y/n]\n" : "Proceed? [y/n]\nabort\n") << '"' << c.input << '"';
  }
}

TEST_F(Workspace, ReviewedWriteAsksOnlyWhenTheLocalFileDiffers) {
  const std::string question = "Do you like to overwrite your local file with the above changes? [y/n]\n";
  // The last line, a lone blank, is an unchanged empty line: the piece after the final newline of
  // both texts.
  const std::string diff = " a\n\x1b[31m-b\x1b[0m\n\x1b[32m+B\x1b[0m\n \n";
  struct Case {
    const char* name;
    const char* local;  // nullptr: no local file
    std::string answer;
    bool show, overwrite;
    bool written;
    std::string out;  // with {file} for the written path
  };
  // The cases that must not ask get an empty input, so a stray question would show up in the
  // output. With showOnly the registry's text is printed with one more newline and nothing is
  // written, hence "a\nB\n\n".
  const std::vector<Case> cases = {
      {"no local file", nullptr, "", false, false, true, "> {file}\n"},
      {"identical", "a\nB\n", "", false, false, false, ""},
      {"agreed", "a\nb\n", "y\n", false, false, true, diff + question + "> {file}\n"},
      {"refused", "a\nb\n", "n\n", false, false, false, diff + question + "abort\n"},
      {"end of input", "a\nb\n", "", false, false, false, diff + question + "abort\n"},
      {"show never asks", "a\nb\n", "", true, false, false, "a\nB\n\n"},
      {"overwrite never asks", "a\nb\n", "", false, true, true, "> {file}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case wrote, so "no local file" and the given local text really are
    // the starting state.
    fs::remove_all(dir / "tessel");
    if (c.local != nullptr) writeText(tesselDir("x/y/y.proto"), c.local);
    options().showOnly = c.show;
    options().overwrite = c.overwrite;
    input(c.answer);
    EXPECT_EQ(cmd::writeTessel("x.y", proto("y.proto", "a\nB\n")), c.written);
    std::string expected = c.out;
    // The temporary directory is known only at run time, so the path is filled in here; 6 is the
    // length of "{file}".
    if (const auto at = expected.find("{file}"); at != std::string::npos) {
      expected.replace(at, 6, (dir / "tessel/x/y/y.proto").string());
    }
    EXPECT_EQ(output(), expected);
    const std::string now = readText(tesselDir("x/y/y.proto"));
    EXPECT_EQ(now, c.written ? "a\nB\n" : (c.local != nullptr ? c.local : ""));
  }
}

// The comparison takes the proto file found in the directory, whatever its name, but the write
// uses the registry's name, so the old file stays. From then on protofileOfTessel picks c.proto,
// as "c" sorts before "o".
TEST_F(Workspace, ANewFileNameIsWrittenBesideTheComparedOne) {
  writeText(tesselDir("a/b/c/old.proto"), "old\n");
  input("y\n");
  EXPECT_TRUE(cmd::writeTessel("a.b.c", proto("c.proto", "new\n")));
  EXPECT_NE(output().find("\x1b[31m-old\x1b[0m\n\x1b[32m+new\x1b[0m"), std::string::npos);
  EXPECT_EQ(readText(tesselDir("a/b/c/old.proto")), "old\n");
  EXPECT_EQ(readText(tesselDir("a/b/c/c.proto")), "new\n");
}

}  // namespace
