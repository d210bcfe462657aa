// init, end to end: the real program in a project directory and with a HOME
// of each test's own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "tesselctl/config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesselctl::testing;

// Starts the program as a child process and checks its exit status, its standard output and the
// files it leaves under the tessel directory. Expected skeletons are spelled out, apart from the
// Java package prefix, which comes from the configuration. The tests go from the mapping of names
// to paths, through refused names and repeated runs, to the question asked when the directory
// already holds another proto file.
const std::string kPattern = "invalid tessel name: must match ^[a-z][a-z.-]*$\n";

// init needs no registry: the project part of the fixture.
class Init : public ProjectWithRegistry {
 protected:
  // Puts the binary and --updatecheck=false ahead of the arguments, so no update check can add to
  // the output being compared. The input becomes what the program reads as its answers.
  ProcessResult run(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {tesselctlBinary().string(), "--updatecheck=false"});
    return runProcess(inProject(std::move(args), input));
  }
};

std::string javaPackage(const std::string& name) {
  return "option java_package = \"" + std::string(tesselctl::config::kJavaPackagePrefix) + name + "\";\n";
}

TEST_F(Init, WritesTheSkeletonByteForByte) {
  // Dots become directories and the last part also names the file: a.b.my-svc gives
  // a/b/my-svc/my-svc.proto. The service is that part with its first letter raised, hyphen kept.
  const auto r = run({"init", "a.b.my-svc"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "> tessel/a/b/my-svc/my-svc.proto\n");
  EXPECT_EQ(file("tessel/a/b/my-svc/my-svc.proto"),
            "syntax = \"proto3\";\n\npackage a.b.my-svc;\n\noption go_package = \"tessel/a/b/my-svc\";\n" +
                javaPackage("a.b.my-svc") + "option java_multiple_files = true;\n\nservice My-svc {\n\n}\n");

  // After a trailing dot the last part is empty, so file and service are named after "a", while
  // the package keeps its dot and go_package ends in a slash.
  const auto trailingDot = run({"init", "a."});
  EXPECT_EQ(trailingDot.status, 0);
  EXPECT_EQ(trailingDot.out, "> tessel/a/a.proto\n");
  EXPECT_EQ(file("tessel/a/a.proto"), "syntax = \"proto3\";\n\npackage a.;\n\noption go_package = \"tessel/a/\";\n" +
                                          javaPackage("a.") +
                                          "option java_multiple_files = true;\n\nservice A {\n\n}\n");
}

TEST_F(Init, RefusesNamesOutsideThePattern) {
  // The last name matters because in some regex dialects $ also matches just before a final
  // newline.
  for (const std::string name : {"A.b", "1a", "a_b", "", "a/b", "a b", "a.b\n"}) {
    const auto r = run({"init", name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, kPattern) << name;
  }
  const auto hyphen = run({"init", "a-b"});
  EXPECT_EQ(hyphen.status, 0);
  EXPECT_EQ(hyphen.out, "> tessel/a-b/a-b.proto\n");
  // One entry, the a-b directory, shows that none of the refused names created anything.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "tessel"), fs::directory_iterator()), 1);
}

TEST_F(Init, ASecondRunFindsTheSameFileAndStaysQuiet) {
  ASSERT_EQ(run({"init", "a.b.c"}).status, 0);
  // An unchanged time proves the second run did not write the file again, which equal content
  // alone would not show.
  const auto before = fs::last_write_time(work_ / "tessel/a/b/c/c.proto");
  const auto again = run({"init", "a.b.c"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(fs::last_write_time(work_ / "tessel/a/b/c/c.proto"), before);
}

TEST_F(Init, ShowOnlyPrintsTheSkeleton) {
  const auto r = run({"init", "--show", "x"});
  EXPECT_EQ(r.status, 0);
  // The output has one newline more than the file would: the skeleton's own and one from printing.
  EXPECT_EQ(r.out, "syntax = \"proto3\";\n\npackage x;\n\noption go_package = \"tessel/x\";\n" + javaPackage("x") +
                       "option java_multiple_files = true;\n\nservice X {\n\n}\n\n");
  EXPECT_FALSE(fs::exists(work_ / "tessel"));
}

TEST_F(Init, AnotherProtoFileInTheDirectoryIsReviewedFirst) {
  writeText(work_ / "tessel/a/b/c/old.proto", "syntax = \"proto3\";\n\npackage a.b.c;\n");
  auto refused = run({"init", "--path", ".", "a.b.c"}, "n\n");
  // Declining is a normal end, not an error, hence status 0.
  EXPECT_EQ(refused.status, 0);
  EXPECT_NE(refused.out.find(" syntax = \"proto3\";\n \n package a.b.c;\n"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("\x1b[32m+option go_package = \"tessel/a/b/c\";\x1b[0m"), std::string::npos);
  EXPECT_TRUE(refused.out.ends_with("Do you like to overwrite your local file with the above changes? [y/n]\nabort\n"));
  EXPECT_FALSE(fs::exists(work_ / "tessel/a/b/c/c.proto"));

  const auto agreed = run({"init", "a.b.c"}, "y\n");
  EXPECT_EQ(agreed.status, 0);
  EXPECT_TRUE(agreed.out.ends_with("[y/n]\n> tessel/a/b/c/c.proto\n")) << agreed.out;
  EXPECT_TRUE(fs::exists(work_ / "tessel/a/b/c/c.proto"));
  // The old file stays as it was even after a "y": the new skeleton is written beside it.
  EXPECT_EQ(file("tessel/a/b/c/old.proto"), "syntax = \"proto3\";\n\npackage a.b.c;\n");
}

}  // namespace
