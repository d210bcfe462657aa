// pull, end to end: the real program against the test registry on loopback,
// in a project directory and with a HOME of each test's own.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using ombra::kiv::tessel::PullResponse;
using namespace tesselctl::testing;

// Expected output is built from this and the next constant: in a reviewed pull the question
// follows the diff, and either the list of written files or "abort" follows the question. The
// program ends the question with a line feed, so the answer never shares its line.
const std::string kQuestion = "Do you like to overwrite your local file with the above changes? [y/n]\n";
// The order matters: the tessel's own file is reported first, its dependency after it. Tests
// compare the whole output, so swapping the two lines would fail them.
const std::string kApiWritten = "> tessel/play/x/api/api.proto\n> tessel/play/x/base/base.proto\n";

// A project with a registry holding three tessels: play.x.api (depending on
// play.x.base), play.x.base and play.x.other.
class Pull : public ProjectWithRegistry {
 protected:
  // Storing happens in the constructor, so the store is filled before a test calls
  // startRegistry(). Tests that need more tessels add them to store_ before that call too.
  Pull() { storeThreeTessels(); }

  // Runs `tesselctl --updatecheck=false --insecure --address <registry> args...`.
  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") const {
    // The arguments land behind the global flags that registryCommand puts first. With the default
    // empty input, a question from the program meets the end of its input, which counts as a
    // refusal, so a test that expects a reviewed file to be written must pass an answer.
    return runIn(registryCommand(tesselctlBinary(), args), isolatedEnv(home_), input);
  }

  // For tests that need another command line or environment than run() gives, such as the TLS
  // test, which leaves out --insecure and adds a CA file. Both containers are taken by value
  // because they are moved into the spec.
  ProcessResult runIn(std::vector<std::string> argv, std::map<std::string, std::string> env,
                      const std::string& input = "") const {
    ProcessSpec spec = inProject(std::move(argv), input);
    spec.env = std::move(env);
    return runProcess(spec);
  }

  // The names the registry was asked for, sorted: calls made side by side
  // reach its log in any order.
  std::vector<std::string> pulledNames() const {
    // Needs a started registry, as registry_ is dereferenced. Besides collecting names it checks
    // that each logged call is a Pull without an authorization entry, so a test that calls this
    // gets both checks along with the names.
    std::vector<std::string> names;
    for (const auto& call : registry_->calls()) {
      EXPECT_EQ(call.method, "Pull");
      EXPECT_FALSE(call.metadata.contains("authorization")) << "a pull carried credentials";
      names.push_back(call.request["tesselName"]["value"].get<std::string>());
    }
    // Sorting keeps duplicates: a tessel asked for twice stands twice in the result, and tests
    // rely on that to count calls.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A kiv.yml that consumes `consumes` and provides `provides`, each list in the order given.
  void putManifest(const std::vector<std::string>& consumes, const std::vector<std::string>& provides = {}) const {
    // Both keys are written even when a list is empty. With no names, "provides:" stands there
    // without a value, which YAML reads as null, so the many tests that leave it out also need the
    // program to take null for an empty list.
    std::string manifest = "tessel:\n  consumes:\n";
    for (const auto& name : consumes) manifest += "    - name: " + name + "\n";
    manifest += "  provides:\n";
    for (const auto& name : provides) manifest += "    - name: " + name + "\n";
    put("kiv.yml", manifest);
  }
};

TEST_F(Pull, ByNameWritesTheTesselAndItsDependenciesAndIgnoresTheManifest) {
  startRegistry();
  // The list is never closed, so reading this manifest would fail. The run succeeds only because a
  // name on the command line keeps the program from parsing it.
  put("kiv.yml", "tessel: [broken\n");
  const auto r = run({"pull", "play.x.api"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kApiWritten);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file("tessel/play/x/api/api.proto"), "service Api {}\n");
  EXPECT_EQ(file("tessel/play/x/base/base.proto"), "message Base {}\n");
  // One call is enough for two files: play.x.base came as a dependency within the answer for
  // play.x.api and was not asked for itself.
  EXPECT_EQ(pulledNames(), std::vector<std::string>{"play.x.api"});
}

TEST_F(Pull, WorksOverTlsWithTheTrustedTestCa) {
  const TestCa ca = makeTestCa(dir_ / "ca");
  RegistryOptions tls;
  tls.certFile = ca.certFile;
  tls.keyFile = ca.keyFile;
  startRegistry(tls);
  // The command is spelled out here because registryCommand would add --insecure, and this run has
  // to go over TLS. The CA file reaches the program through its environment, the second argument
  // of runIn.
  const auto r = runIn({tesselctlBinary().string(), "--updatecheck=false", "--address",
                        "localhost:" + std::to_string(registry_->port()), "pull", "play.x.api"},
                       isolatedEnv(home_, ca.caFile));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kApiWritten);
  EXPECT_EQ(file("tessel/play/x/api/api.proto"), "service Api {}\n");
  EXPECT_EQ(pulledNames(), std::vector<std::string>{"play.x.api"});
}

TEST_F(Pull, FromTheManifestConsumedFirstInFileOrderRepeatsKept) {
  startRegistry();
  put("kiv.yml",
      "tessel:\n"
      "  provides:\n    - name: play.x.other\n"
      "  consumes:\n    - name: play.x.other\n    - name: play.x.api\n");
  // With both file names present, kiv.yml wins. If kiv.yaml were read as well or instead,
  // play.x.base would turn up among the pulled names below.
  put("kiv.yaml", "tessel:\n  provides:\n    - name: play.x.base\n");
  const auto r = run({"pull"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The second pull of play.x.other finds its file unchanged: nothing to say.
  EXPECT_EQ(r.out, "> tessel/play/x/other/other.proto\n" + kApiWritten);
  // The extra parentheses keep the commas between the braces from splitting the macro's arguments;
  // lists of one name do without them. play.x.other is expected twice because it is listed twice,
  // though only the first pull writes anything.
  EXPECT_EQ(pulledNames(), (std::vector<std::string>{"play.x.api", "play.x.other", "play.x.other"}));
}

TEST_F(Pull, ManifestProblems) {
  struct Case {
    const char* name;
    const char* manifest;  // nullptr: none
    std::string out;
    int status;
  };
  // A manifest that names nothing to pull is no error and ends with status 0, while a manifest
  // that is absent or has the wrong shape ends with 1. In both cases the message is expected on
  // standard output. The line number in the last case is that of the "provides" line, the second
  // of the text.
  const std::vector<Case> cases = {
      {"no manifest", nullptr, "no kiv file found at: .\n", 1},
      {"no tessel section", "project: x\n", "no tessel in kiv.yml\n", 0},
      {"empty lists", "tessel:\n  provides: []\n", "no tessel in kiv.yml\n", 0},
      {"wrong kind", "tessel:\n  provides: play.x.api\n",
       "yaml: line 2: cannot read a text as tessel.provides (a list)\n", 1},
  };
  startRegistry();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote, so that a case with nullptr would find no manifest
    // wherever it stood in the table. Removing a file that does not exist is not an error for
    // fs::remove.
    fs::remove(work_ / "kiv.yml");
    if (c.manifest != nullptr) put("kiv.yml", c.manifest);
    const auto r = run({"pull"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
  // Kept out of the table because the message holds the parser's own wording: only the library's
  // name is looked for, not the whole text.
  put("kiv.yml", "tessel:\n  provides: [play.x.api\n");
  const auto broken = run({"pull"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("yaml-cpp"), std::string::npos) << broken.out;
  // One registry serves all the runs above, so this one look at its log covers them all: none of
  // these manifests led to a call.
  EXPECT_TRUE(pulledNames().empty());
  EXPECT_FALSE(exists("tessel"));
}

TEST_F(Pull, ReviewAnsweredOnStandardInput) {
  startRegistry();
  // The removed line is red, the added one green. The last line, a single space, is unchanged
  // context: both texts end in a line feed, and the empty piece after it is compared as a line of
  // its own.
  const std::string diff = "\x1b[31m-service Api { rpc Old(); }\x1b[0m\n\x1b[32m+service Api {}\x1b[0m\n \n";
  struct Case {
    std::string answer;
    bool written;
  };
  // Upper and lower case both count as yes. An empty line and the end of input without any answer
  // both count as no, and a refusal still ends with status 0.
  for (const Case& c : std::vector<Case>{{"y\n", true}, {"YES\n", true}, {"n\n", false}, {"\n", false}, {"", false}}) {
    SCOPED_TRACE("answer \"" + c.answer + "\"");
    // Without this the base.proto written after "YES" would still be there for "n", where the last
    // check of the loop expects it to be missing.
    fs::remove_all(work_ / "tessel");
    put("tessel/play/x/api/api.proto", "service Api { rpc Old(); }\n");
    const auto r = run({"pull", "play.x.api"}, c.answer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, diff + kQuestion + (c.written ? kApiWritten : "abort\n"));
    EXPECT_EQ(file("tessel/play/x/api/api.proto"), c.written ? "service Api {}\n" : "service Api { rpc Old(); }\n");
    // The answer holds for the tessel as a whole: after a refusal its dependency is not written
    // either, although no local base.proto stood in the way.
    EXPECT_EQ(exists("tessel/play/x/base/base.proto"), c.written);
  }
}

TEST_F(Pull, OverwriteShowAndAnUnchangedFile) {
  startRegistry();
  put("tessel/play/x/api/api.proto", "local change\n");
  auto r = run({"pull", "--overwrite", "play.x.api"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kApiWritten);
  EXPECT_EQ(file("tessel/play/x/api/api.proto"), "service Api {}\n");

  // Unchanged: neither the file nor its dependencies are written again.
  put("tessel/play/x/base/base.proto", "local base\n");
  r = run({"pull", "play.x.api"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(file("tessel/play/x/base/base.proto"), "local base\n");

  fs::remove_all(work_ / "tessel");
  r = run({"pull", "--show", "play.x.api"});
  EXPECT_EQ(r.status, 0);
  // --show prints the body, which ends in its own line feed, and adds one more. The dependency
  // play.x.base is neither printed nor written.
  EXPECT_EQ(r.out, "service Api {}\n\n");
  EXPECT_FALSE(exists("tessel"));
}

TEST_F(Pull, ARegistryErrorEndsTheRun) {
  RegistryOptions failing;
  failing.failures.push_back({"Pull", "NotFound", "tessel play.x.api is not known"});
  startRegistry(failing);
  put("kiv.yml", "tessel:\n  consumes:\n    - name: play.x.api\n    - name: play.x.other\n");
  const auto r = run({"pull"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "tessel play.x.api is not known\n");
  // play.x.other may have been asked for too: its call ran beside the first.
  const auto names = pulledNames();
  // The names come sorted, so these two lists cover both outcomes: the second call reached the
  // registry, or it did not.
  EXPECT_TRUE(names == std::vector<std::string>{"play.x.api"} ||
              names == (std::vector<std::string>{"play.x.api", "play.x.other"}))
      << ::testing::PrintToString(names);
  EXPECT_FALSE(exists("tessel"));
}

// Builds the answer a registry would give, with one file and a dependency for each pair of path
// and file name. Nothing is checked here, so tests can put in names that the program has to
// refuse. The bodies are fixed; a test that cares about one sets it afterwards.
PullResponse response(const std::string& name, const std::vector<std::pair<std::string, std::string>>& deps) {
  PullResponse r;
  r.mutable_proto_file()->set_name(name);
  r.mutable_proto_file()->set_body("x\n");
  for (const auto& [path, file] : deps) {
    auto* d = r.add_dependencies();
    d->set_path(path);
    d->mutable_proto_file()->set_name(file);
    d->mutable_proto_file()->set_body("y\n");
  }
  return r;
}

TEST_F(Pull, UnsafeOrIncompleteAnswersAreRefusedWithNothingWritten) {
  struct Case {
    PullResponse seed;
    std::string out;
  };
  PullResponse noFile;
  // This answer has a complete main file and a dependency with only a path. noFile above goes
  // further and has no field set at all.
  PullResponse depWithoutFile = response("a.proto", {});
  depWithoutFile.add_dependencies()->set_path("play/x/base");
  const std::vector<Case> cases = {
      {response("../evil.proto", {}),
       "refusing the file name \"../evil.proto\" from the registry: it must be a plain file name\n"},
      {response("..", {}), "refusing the file name \"..\" from the registry: it must be a plain file name\n"},
      {response("a.proto", {{"ok", "b.proto"}, {"../../outside", "c.proto"}}),
       "refusing the dependency path \"../../outside\" from the registry: it must be relative and stay inside the "
       "tessel directory\n"},
      {response("a.proto", {{"/abs", "c.proto"}}),
       "refusing the dependency path \"/abs\" from the registry: it must be relative and stay inside the tessel "
       "directory\n"},
      {response("a.proto", {{"ok", "sub\\c.proto"}}),
       "refusing the file name \"sub\\\\c.proto\" from the registry: it must be a plain file name\n"},
      // Control characters in a name would reach the file system and every
      // line that names it: refused, and shown escaped.
      {response("c \x1b[31mRED \x1b[0m.proto", {}),
       "refusing the file name \"c \\x1b[31mRED \\x1b[0m.proto\" from the registry: it must be a plain file name\n"},
      {response("a.proto", {{"ok", "rlo\xe2\x80\xaeotorp.proto"}}),
       "refusing the file name \"rlo\\u202eotorp.proto\" from the registry: it must be a plain file name\n"},
      {response("a.proto", {{"x/\x1b]0;T\x07\r> fake", "b.proto"}}),
       "refusing the dependency path \"x/\\x1b]0;T\\x07\\r> fake\" from the registry: it must not hold control "
       "characters\n"},
      {noFile, "the registry sent no file for tessel play.x.api\n"},
      {depWithoutFile, "the registry sent a dependency of tessel play.x.api without a file\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].out);
    // Each case needs a registry with another seed, so the previous one is let go before its
    // successor starts.
    registry_.reset();
    RegistryOptions seeded;
    seeded.pullSeeds["play.x.api"] = cases[i].seed;
    startRegistry(seeded);
    const auto r = run({"pull", "play.x.api"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, cases[i].out);
    EXPECT_FALSE(exists("tessel"));
    // The project directory must be empty, so even a leftover temporary file or directory would
    // fail the case.
    EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 0);
    // Catches writes that leave the project: "../../outside", taken from work/tessel, would land
    // beside the work directory and make a fifth entry here.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 4);  // nothing beside
  }
}

// A link in the project's tessel directory may lead anywhere inside it, and
// the directory itself may be a link (to a shared folder of definitions); a
// write that a link would lead out of it is refused, with nothing written
// there.
TEST_F(Pull, NoWriteGoesThroughALinkOutOfTheTesselDirectory) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // below work_ -> target
    std::string depPath;
    int status;
    std::string out;
    std::vector<std::string> files;  // written, below dir_
  };
  const std::string refusal =
      "refusing to write tessel/link/sub/b.proto: tessel/link is a link that leads out of the "
      "tessel directory\n";
  // A link's target counts from the directory that holds the link: "../../outside" in work/tessel
  // leads to outside beside work, while "../shared" in work leads to shared. Links are checked
  // file by file while writing, unlike the names in an answer, so in the first case api.proto is
  // already written when the dependency is refused. In the third case play/x does not exist until
  // api.proto is written; only then does the link lead somewhere.
  const std::vector<Case> cases = {
      {"a dependency through a link out",
       {{"tessel/link", "../../outside"}},
       "link/sub",
       1,
       "> tessel/play/x/api/api.proto\n" + refusal,
       {"work/tessel/play/x/api/api.proto"}},
      {"the tessel's own file through a link out",
       {{"tessel/play", "../../outside"}},
       "ok",
       1,
       "refusing to write tessel/play/x/api/api.proto: tessel/play is a link that leads out of the tessel directory\n",
       {}},
      {"a link that stays inside",
       {{"tessel/link", "play/x"}},
       "link/sub",
       0,
       "> tessel/play/x/api/api.proto\n> tessel/link/sub/b.proto\n",
       {"work/tessel/play/x/api/api.proto", "work/tessel/play/x/sub/b.proto"}},
      {"the tessel directory a link",
       {{"tessel", "../shared"}},
       "link/sub",
       0,
       "> tessel/play/x/api/api.proto\n> tessel/link/sub/b.proto\n",
       {"shared/link/sub/b.proto", "shared/play/x/api/api.proto"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the three directories empty. remove_all deletes a link itself and not
    // what it points to, so outside and shared have to be cleared by name.
    for (const char* made : {"outside", "shared", "work/tessel"}) {
      fs::remove_all(dir_ / made);
      fs::create_directories(dir_ / made);
    }
    for (const auto& [link, target] : c.links) {
      // Needed where the link is tessel itself, since the loop above has just made an empty
      // directory there and a link cannot be created over it.
      fs::remove(work_ / link);
      fs::create_directory_symlink(target, work_ / link);
    }
    registry_.reset();
    RegistryOptions seeded;
    seeded.pullSeeds["play.x.api"] = response("api.proto", {{c.depPath, "b.proto"}});
    startRegistry(seeded);
    const auto r = run({"pull", "play.x.api"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    std::vector<std::string> files;
    for (const char* top : {"outside", "shared", "work"}) {
      // The iterator does not follow links to directories by default, so a file is listed once, at
      // its real place. A pull through a linked tessel directory therefore shows up under shared
      // and not under work.
      for (const auto& entry : fs::recursive_directory_iterator(dir_ / top)) {
        // is_regular_file looks through a link to its target, hence the second condition, which
        // leaves out links to files.
        if (entry.is_regular_file() && !entry.is_symlink()) {
          files.push_back(entry.path().lexically_relative(dir_.path()).string());
        }
      }
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
  }
}

// A body that would set the window title, clear the screen, move the
// cursor, overwrite a line with a carriage return, reorder it with a
// right-to-left override and start a sequence with a one-character CSI:
// the review shows it all as text, and the file gets the bytes as sent.
const std::string kLocal = "syntax = \"proto3\";\nservice Api {}\n";
// The literal is split before "31m" because a hex escape takes as many hex digits as follow:
// joined, \x9b would swallow the 3 and the 1. The bytes c2 9b are the UTF-8 form of U+009B, the
// one-character CSI.
const std::string kHostile =
    "syntax = \"proto3\";\n\x1b]0;owned\x07\x1b[2J\x1b[Hservice Api {}\rservice Evil {}\n"
    "// \xe2\x80\xae}lave{\xc2\x9b"
    "31m\r\n";

TEST_F(Pull, TheReviewShowsControlCharactersAsText) {
  RegistryOptions seeded;
  seeded.pullSeeds["play.x.api"] = response("api.proto", {});
  seeded.pullSeeds["play.x.api"].mutable_proto_file()->set_body(kHostile);
  startRegistry(seeded);
  put("tessel/play/x/api/api.proto", kLocal);
  const auto r = run({"pull", "play.x.api"}, "y\n");
  EXPECT_EQ(r.status, 0);
  // Only the colours around changed lines may reach the output as real escape sequences. The
  // carriage return in the middle of a line appears as \x0d, while the one right before a line
  // feed is part of the line ending and stays as it is.
  EXPECT_EQ(r.out,
            " syntax = \"proto3\";\n"
            "\x1b[31m-service Api {}\x1b[0m\n"
            "\x1b[32m+\\x1b]0;owned\\x07\\x1b[2J\\x1b[Hservice Api {}\\x0dservice Evil {}\x1b[0m\n"
            "\x1b[32m+// \\u202e}lave{\\u009b31m\r\x1b[0m\n"
            " \n" +
                kQuestion + "> tessel/play/x/api/api.proto\n");
  EXPECT_EQ(file("tessel/play/x/api/api.proto"), kHostile);
}

// --show gives the body as sent to a pipe (a user who redirects it gets the
// file) and as text to a terminal.
TEST_F(Pull, ShowWritesTheBodyAsItIsIntoAPipeAndAsTextOnATerminal) {
  RegistryOptions seeded;
  seeded.pullSeeds["play.x.api"] = response("api.proto", {});
  seeded.pullSeeds["play.x.api"].mutable_proto_file()->set_body(kHostile);
  startRegistry(seeded);
  const auto piped = run({"pull", "--show", "play.x.api"});
  EXPECT_EQ(piped.status, 0);
  // A byte-for-byte comparison: nothing in the body is escaped here, and the only addition is the
  // closing line feed.
  EXPECT_EQ(piped.out, kHostile + "\n");

  ProcessSpec spec = inProject(registryCommand(tesselctlBinary(), {"pull", "--show", "play.x.api"}));
  spec.streams = StandardStreams::OneTerminal;
  const auto shown = runProcess(spec);
  EXPECT_EQ(shown.status, 0);
  // The terminal turns each line feed into CR LF.
  EXPECT_EQ(shown.out,
            "syntax = \"proto3\";\r\n\\x1b]0;owned\\x07\\x1b[2J\\x1b[Hservice Api {}\\x0dservice Evil {}\r\n"
            "// \\u202e}lave{\\u009b31m\r\r\n\r\n");
  EXPECT_FALSE(exists("tessel"));
}

// The answers arrive out of order (the first one late, as from a registry
// far away), yet output, review and files are those of fetching one by one.
TEST_F(Pull, AnswersAreHandledInListOrderWhateverOrderTheyArriveIn) {
  const std::string diff = "\x1b[31m-service Api { rpc Old(); }\x1b[0m\n\x1b[32m+service Api {}\x1b[0m\n \n";
  struct Case {
    std::string name;
    std::vector<std::string> consumes, provides;
    std::vector<std::string> args;  // after "pull"
    std::string input;
    std::string out;
    std::map<std::string, std::string> files;  // every file under tessel/ afterwards
  };
  const std::string api = "tessel/play/x/api/api.proto", base = "tessel/play/x/base/base.proto",
                    other = "tessel/play/x/other/other.proto";
  // In "refused review" the "n" drops play.x.api and its dependency but does not end the run:
  // play.x.base has its own place in the list and is written from there. With "show" no file is
  // expected at all.
  const std::vector<Case> cases = {
      // base comes third and finds the file its dependent wrote: nothing to say.
      {"consumes and provides",
       {"play.x.api", "play.x.other"},
       {"play.x.base"},
       {},
       "",
       kApiWritten + "> " + other + "\n",
       {{api, "service Api {}\n"}, {base, "message Base {}\n"}, {other, "service Other {}\n"}}},
      {"duplicates",
       {"play.x.other", "play.x.api", "play.x.other"},
       {},
       {},
       "",
       "> " + other + "\n" + kApiWritten,
       {{api, "service Api {}\n"}, {base, "message Base {}\n"}, {other, "service Other {}\n"}}},
      {"refused review",
       {"play.x.other", "play.x.api", "play.x.base"},
       {},
       {},
       "n\n",
       "> " + other + "\n" + diff + kQuestion + "abort\n> " + base + "\n",
       {{api, "service Api { rpc Old(); }\n"}, {base, "message Base {}\n"}, {other, "service Other {}\n"}}},
      {"show", {"play.x.api", "play.x.other"}, {}, {"--show"}, "", "service Api {}\n\nservice Other {}\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_ / "tessel");
    // A local file that differs is what brings up the review, so only this case gets one. It has
    // to be put there after the directory was cleared.
    if (c.name == "refused review") put(api, "service Api { rpc Old(); }\n");
    putManifest(c.consumes, c.provides);
    RegistryOptions late;
    // The first listed tessel answers late, so the others overtake it. The delay goes by name: in
    // "duplicates" both calls for play.x.other are held back, and play.x.api, listed between them,
    // is answered first.
    late.tesselDelays[c.consumes.front()] = std::chrono::milliseconds(300);
    // The loop variable is a reference into the vector, so the subtraction gives the case's index
    // and each round gets a registry name of its own, from "registry-0" on.
    startRegistry(late, "registry-" + std::to_string(&c - cases.data()));
    std::vector<std::string> args = {"pull"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> files;
    // The iterator would throw on a directory that does not exist, and after --show there is none.
    if (exists("tessel")) {
      for (const auto& entry : fs::recursive_directory_iterator(work_ / "tessel")) {
        const std::string rel = fs::relative(entry.path(), work_).string();
        if (entry.is_regular_file()) files[rel] = file(rel);
      }
    }
    EXPECT_EQ(files, c.files);
    // What the registry should have been asked for: both lists together, repeats included, then
    // sorted to match pulledNames(). A dependency that also stands in a list is still asked for by
    // name.
    std::vector<std::string> asked = c.consumes;
    asked.insert(asked.end(), c.provides.begin(), c.provides.end());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(pulledNames(), asked) << "each listed name is asked for once per listing";
  }
}

// The first failure in list order ends the run as it always did, though the
// answers after it came first: what precedes it is written, nothing after.
TEST_F(Pull, TheFirstFailureInListOrderEndsTheRun) {
  for (const std::string n : {"1", "2", "4", "5"}) {  // play.x.t3 the registry lacks
    storeTessel(store_, "play.x.t" + n, "t" + n + ".proto", "message T" + n + " {}\n");
  }
  struct Case {
    std::string name;
    std::map<std::string, PullResponse> seeds;
    std::string out;
  };
  // Two ways for the third tessel to fail: the registry itself reports an error, or it answers and
  // the program refuses the answer. Both must end the run at the same place.
  const std::vector<Case> cases = {
      {"unknown to the registry", {}, "tessel \"play.x.t3\" not found\n"},
      {"unsafe answer",
       {{"play.x.t3", response("../t3.proto", {})}},
       "refusing the file name \"../t3.proto\" from the registry: it must be a plain file name\n"},
  };
  putManifest({"play.x.t1", "play.x.t2", "play.x.t3", "play.x.t4", "play.x.t5"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_ / "tessel");
    RegistryOptions options;
    options.pullSeeds = c.seeds;
    // Holding back the two tessels before the failing one lets the failure, and the answers for t4
    // and t5, arrive first. A program that acted on answers as they came would stop before writing
    // t1 and t2.
    options.tesselDelays = {{"play.x.t1", std::chrono::milliseconds(300)},
                            {"play.x.t2", std::chrono::milliseconds(300)}};
    startRegistry(options, "registry-" + std::to_string(&c - cases.data()));
    const auto r = run({"pull"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "> tessel/play/x/t1/t1.proto\n> tessel/play/x/t2/t2.proto\n" + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file("tessel/play/x/t1/t1.proto"), "message T1 {}\n");
    EXPECT_EQ(file("tessel/play/x/t2/t2.proto"), "message T2 {}\n");
    EXPECT_FALSE(exists("tessel/play/x/t3"));
    EXPECT_FALSE(exists("tessel/play/x/t4"));
    EXPECT_FALSE(exists("tessel/play/x/t5"));
  }
}

// The calls of a manifest are made side by side: against a registry that
// holds every answer 300 ms, all five arrive before the first is answered.
TEST_F(Pull, AManifestsCallsOverlap) {
  std::vector<std::string> names;
  std::string out;
  for (const std::string n : {"1", "2", "3", "4", "5"}) {
    names.push_back("play.x.t" + n);
    // All five files are called t.proto and do not collide, because each tessel has a directory of
    // its own.
    storeTessel(store_, names.back(), "t.proto", "message T" + n + " {}\n");
    out += "> tessel/play/x/t" + n + "/t.proto\n";
  }
  putManifest(names);
  RegistryOptions far;
  far.delay = std::chrono::milliseconds(300);
  startRegistry(far);
  const auto r = run({"pull"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  const auto calls = registry_->calls();
  // ASSERT and not EXPECT: with an empty log minmax_element would return the end iterator, which
  // is dereferenced below.
  ASSERT_EQ(calls.size(), 5u);
  const auto [first, last] = std::minmax_element(calls.begin(), calls.end(),
                                                 [](const auto& a, const auto& b) { return a.received < b.received; });
  const auto spread = std::chrono::duration_cast<std::chrono::milliseconds>(last->received - first->received);
  // If even one call waited for an earlier answer, it would arrive at least 300 ms after the
  // first. Made strictly one by one, the five calls would be spread over at least 4 x 300 = 1200
  // ms.
  EXPECT_LT(spread.count(), far.delay.count()) << "ms from the first call's arrival to the last's: a call waited";
}

}  // namespace
