/*
 * Checks how a download location is built from the server's index: a template under "url" is
 * filled with the values of the variables listed under "vars", then put after the download base.
 * varToVal gives one value, Map applies it to a list, and getURL fetches the index and uses the
 * result. The tables feed getURL one index per row through server_.setIndex.
 */
#include <gtest/gtest.h>

#include "updater_fixture.hpp"

namespace {

using tesselctl::testing::UpdaterTest;
using tesselctl::updater::getURL;
using tesselctl::updater::Map;
using tesselctl::updater::varToVal;

// The expected locations take their OS and ARCH words from varToVal itself, so the tables hold on
// each build platform. The first test pins those words to known values, as otherwise a wrong word
// would match itself.
class DownloadLocationTest : public UpdaterTest {
 protected:
  static std::string os() { return varToVal("OS", ""); }
  static std::string arch() { return varToVal("ARCH", ""); }
};

TEST_F(DownloadLocationTest, VariablesGiveTheBuildsWordsTheNameOrAsdf) {
  EXPECT_TRUE(os() == "linux" || os() == "darwin" || os() == "windows") << os();
  EXPECT_TRUE(arch() == "amd64" || arch() == "arm64" || arch() == "386") << arch();
  EXPECT_EQ(varToVal("name", "tesselctl"), "tesselctl");
  // Names are matched with their case, so "os" and "NAME" are as unknown as "version" and give
  // "asdf".
  for (const char* other : {"os", "Arch", "NAME", "", "version"}) {
    EXPECT_EQ(varToVal(other, "tesselctl"), "asdf") << other;
  }
  // Map keeps order and duplicates: four names give four values, and "prog" stands in both places
  // of "name".
  EXPECT_EQ(Map({"name", "OS", "x", "name"}, varToVal, "prog"),
            (std::vector<std::string>{"prog", os(), "asdf", "prog"}));
}

TEST_F(DownloadLocationTest, FillsTheTemplateFromTheIndex) {
  struct Case {
    std::string index;
    std::string location;  // after the download base
  };
  // Keys are matched without regard to case, so "vars" and "VARS" are one key given twice. An
  // unknown variable still fills its placeholder: "%s-%v" with os and name gives "asdf-tesselctl".
  // A null or missing url leaves the base alone.
  const Case cases[] = {
      {R"({"url": "/dl/%s/%s/bin", "vars": ["OS", "ARCH"]})", "/dl/" + os() + "/" + arch() + "/bin"},
      {R"({"url": "/dl/%s/%s/bin", "vars": ["ARCH", "OS"]})", "/dl/" + arch() + "/" + os() + "/bin"},
      {R"({"url": "/dl/%s-%v", "vars": ["os", "name"]})", "/dl/asdf-tesselctl"},
      {R"({"url": "/latest/tesselctl"})", "/latest/tesselctl"},
      {R"({"URL": "/a/%s", "Vars": ["name"], "extra": {"x": 1}})", "/a/tesselctl"},
      {R"({"url": "/100%%/%s", "vars": ["OS"], "VARS": ["name"]})", "/100%/tesselctl"},  // the last one wins
      {R"({"url": null, "vars": null})", ""},
      {R"({"uRl": "/plain", "vars": []})", "/plain"},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    server_.setIndex(c.index);
    auto location = getURL("tesselctl", env());
    ASSERT_TRUE(location) << c.index << ": " << location.error();
    EXPECT_EQ(*location, server_.base() + c.location) << c.index;
  }
}

TEST_F(DownloadLocationTest, RefusesIndexesThatGiveNoSingleLocation) {
  struct Case {
    std::string index;
    std::string error;  // a part of the message
  };
  // The number of placeholders must equal the number of variables, in both directions: two for one
  // fails, and so does none for one.
  const Case cases[] = {
      {"<html>502 Bad Gateway</html>", "not valid JSON"},
      {"", "not valid JSON"},
      {R"(["/a"])", "not a JSON object"},
      {R"({"url": 5})", "\"url\" is not a text"},
      {R"({"url": "/a/%s", "vars": "OS"})", "\"vars\" is not a list of texts"},
      {R"({"url": "/a/%s", "vars": ["OS", 3]})", "\"vars\" is not a list of texts"},
      {R"({"url": "/a/%s/%s", "vars": ["OS"]})", "has 2 placeholders for 1 variables"},
      {R"({"url": "/a", "vars": ["OS"]})", "has 0 placeholders for 1 variables"},
      {R"({"url": "/a/%d", "vars": ["OS"]})", "unknown placeholder %d"},
      {R"({"url": "/a/%", "vars": []})", "lone %"},
  };
  for (const auto& c : cases) {
    server_.setIndex(c.index);
    auto location = getURL("tesselctl", env());
    // *location is read only when the assertion fails, which is when it holds a value.
    ASSERT_FALSE(location) << c.index << " gave " << *location;
    EXPECT_NE(location.error().find(c.error), std::string::npos) << c.index << ": " << location.error();
  }
}

TEST_F(DownloadLocationTest, PassesTransportFailuresOnUnchanged) {
  auto e = env();
  e.indexUrl = "https://localhost:1/url-schema.json";
  auto location = getURL("tesselctl", e);
  ASSERT_FALSE(location);
  // The message must begin with the request itself, which shows that getURL put no prefix of its
  // own before it.
  EXPECT_EQ(location.error().rfind("GET https://localhost:1/url-schema.json: ", 0), 0u) << location.error();
}

}  // namespace
