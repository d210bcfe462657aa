/*
 * Checks in-process how a project manifest is parsed and which file it is read from. The parser
 * gets literal YAML, the reader a temporary directory with kiv.yml or kiv.yaml in it. Both return
 * either a manifest or an error text, so the tests assert which of the two they hold before they
 * look inside. Missing sections count as empty lists, whereas values of the wrong kind are errors
 * that name their line.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/manifest.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tesselctl::commands::kivYml;
using tesselctl::commands::parseKIVYml;
using tesselctl::commands::readKIVYml;
using tesselctl::testing::TempDir;
using tesselctl::testing::writeText;

// Keeps order, duplicates and empty names, so a comparison with the result covers all three.
std::vector<std::string> names(const std::vector<tesselctl::commands::serviceYml>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.Name);
  return out;
}

// Repeated entries stay repeated, an entry without a name gives an empty string, and the number 42
// is read as the text "42". The keys project, owner and other are skipped without an error.
TEST(Manifest, ReadsTheTesselListsAndIgnoresTheRest) {
  const auto manifest = parseKIVYml(R"(
project: demo
tessel:
  provides:
    - name: play.demo.greeter
      owner: someone
    - name: play.demo.greeter
  consumes:
    - name: play.demo.types
    - {}
    - name: 42
  other: [1, 2]
)");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(names(manifest->Tessel.Provides), (std::vector<std::string>{"play.demo.greeter", "play.demo.greeter"}));
  EXPECT_EQ(names(manifest->Tessel.Consumes), (std::vector<std::string>{"play.demo.types", "", "42"}));
}

TEST(Manifest, MissingPartsGiveEmptyLists) {
  // The last content is YAML's null, written as a tilde; "tessel:" and "provides:" without a value
  // are null as well. Null is treated like an absent part.
  for (const std::string content : {"", "name: x\n", "tessel:\n", "tessel:\n  provides:\n", "~\n"}) {
    const auto manifest = parseKIVYml(content);
    ASSERT_TRUE(manifest) << content << ": " << manifest.error();
    EXPECT_TRUE(manifest->Tessel.Provides.empty() && manifest->Tessel.Consumes.empty()) << content;
  }
}

TEST(Manifest, RefusesBrokenYamlAndValuesOfTheWrongKind) {
  struct Case {
    std::string content;
    std::string error;
  };
  // The line is that of the offending value, counted from 1: the entry "just-a-name" stands on the
  // third line of its text. The message also says what was found and what was expected.
  const std::vector<Case> cases = {
      {"tessel:\n  provides: a text\n", "yaml: line 2: cannot read a text as tessel.provides (a list)"},
      {"tessel: [a]\n", "yaml: line 1: cannot read a list as the tessel section (a mapping)"},
      {"tessel:\n  consumes:\n    - just-a-name\n",
       "yaml: line 3: cannot read a text as an entry of tessel.consumes (a mapping)"},
      {"tessel:\n  consumes:\n    - name: [a, b]\n",
       "yaml: line 3: cannot read a list as the name of a tessel in tessel.consumes (a text)"},
      {"- a\n- b\n", "yaml: line 1: cannot read a list as the manifest (a mapping)"},
  };
  for (const auto& c : cases) {
    const auto manifest = parseKIVYml(c.content);
    ASSERT_FALSE(manifest) << c.content;
    EXPECT_EQ(manifest.error(), c.error);
  }
  const auto broken = parseKIVYml("tessel:\n  provides: [a\n");
  ASSERT_FALSE(broken);
  // This is a syntax error rather than a wrong kind, so the test settles for the mention of a line
  // and leaves the wording open.
  EXPECT_NE(broken.error().find("line"), std::string::npos) << broken.error();
}

TEST(Manifest, PrefersKivYmlOverKivYaml) {
  TempDir dir;
  writeText(dir / "kiv.yaml", "tessel:\n  provides:\n    - name: from.yaml\n");
  auto manifest = readKIVYml(dir.path().string());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(names(manifest->Tessel.Provides), std::vector<std::string>{"from.yaml"});

  // kiv.yaml is still there, so this read has to choose between two valid files.
  writeText(dir / "kiv.yml", "tessel:\n  provides:\n    - name: from.yml\n");
  manifest = readKIVYml(dir.path().string());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(names(manifest->Tessel.Provides), std::vector<std::string>{"from.yml"});
}

TEST(Manifest, ReportsAMissingOrUnreadableManifest) {
  TempDir dir;
  const auto none = readKIVYml(dir.path().string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no kiv file found at: " + dir.path().string());

  // A directory can be found but not read as a file. The valid kiv.yaml beside it must not be used
  // instead: once kiv.yml exists, its failure is the result.
  fs::create_directory(dir / "kiv.yml");
  writeText(dir / "kiv.yaml", "tessel: {}\n");
  const auto unreadable = readKIVYml(dir.path().string());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "read " + (dir / "kiv.yml").string() + ": is a directory");
}

}  // namespace
