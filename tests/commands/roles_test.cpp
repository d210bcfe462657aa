// The roles a token grants for the registry's back end.
#include <sstream>

#include <gtest/gtest.h>

#include "commands/context.hpp"
#include "commands/errors.hpp"
#include "util/json.hpp"

namespace {

using tesselctl::commands::chooseRole;
using tesselctl::commands::FatalError;
using tesselctl::commands::kBackendClientID;
using tesselctl::commands::rolesForClient;
using List = std::vector<std::string>;

// Claims of the wrong shape at any level give an empty list, not an error. Inside a proper list
// each entry that is not text is dropped by itself and the rest keep their order, unsorted: "b",
// 1, "a", null, an object, "c" gives b, a, c.
TEST(RolesForClient, ReadsTheTextRolesOfTheBackendClientInOrder) {
  const struct {
    const char* claims;
    List roles;
  } cases[] = {
      {R"({"resource_access":{"kiv_prod_tessel_backend":{"roles":["dev-2210"]}}})", {"dev-2210"}},
      {R"({"resource_access":{"kiv_prod_tessel_backend":{"roles":["b",1,"a",null,{"x":"y"},"c"]}}})", {"b", "a", "c"}},
      {R"({"resource_access":{"other":{"roles":["admin"]}}})", {}},
      {R"({"realm_access":{"roles":["admin"]}})", {}},
      {R"({"resource_access":["kiv_prod_tessel_backend"]})", {}},
      {R"({"resource_access":{"kiv_prod_tessel_backend":["admin"]}})", {}},
      {R"({"resource_access":{"kiv_prod_tessel_backend":{"roles":"admin"}}})", {}},
      {R"({"resource_access":{"kiv_prod_tessel_backend":{}}})", {}},
  };
  for (const auto& c : cases) {
    const auto claims = tesselctl::json::parse(c.claims);
    // The next line dereferences both results, so a row that is not a JSON object has to stop the
    // test here.
    ASSERT_TRUE(claims && claims->asObject()) << c.claims;
    EXPECT_EQ(rolesForClient(kBackendClientID, *claims->asObject()), c.roles) << c.claims;
  }
}

// The answer to the role prompt: a leading whole number chooses, the rest of
// its line is ignored; anything else is asked again, three times at most.
TEST(ChooseRole, ReadsALeadingNumberAndAsksAgainForAnythingElse) {
  const List roles{"admin", "dev-2210", "dev-2371"};
  const std::string again = "please answer with a number from 1 to 3\n";
  // Blank lines neither count as an answer nor print anything. The third refusal throws instead of
  // asking again: 4, -1 and the twenty-digit number print the request twice, then the error, and
  // "1\n" stays unread.
  const struct {
    const char* input;
    const char* role;      // empty: the run ends
    std::string asked;     // what was printed
    const char* error;     // the end's message
    const char* leftOver;  // what the next question reads
  } cases[] = {
      {"1x\n", "admin", "", "", ""},
      {"2 foo\n", "dev-2210", "", "", ""},
      {" 2\r\ny\n", "dev-2210", "", "", "y\n"},
      {"\n\n  \t3\n", "dev-2371", "", "", ""},
      {"+3", "dev-2371", "", "", ""},
      {"x1\n0\n2\n", "dev-2210", again + again, "", ""},
      {"4\n-1\n99999999999999999999\n1\n", "", again + again,
       "no group chosen: the answer must be a number from 1 to 3", "1\n"},
      {"", "", "", "no group chosen: the input ended", ""},
      {"x\n \n", "", again, "no group chosen: the input ended", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    // Stays empty when chooseRole throws, which is what an empty role in a row stands for.
    std::string chosen;
    std::string error;
    try {
      chosen = chooseRole(in, out, roles);
    } catch (const FatalError& e) {
      error = e.what();
    }
    EXPECT_EQ(chosen, c.role) << c.input;
    EXPECT_EQ(error, c.error) << c.input;
    EXPECT_EQ(out.str(), c.asked) << c.input;
    // Input that ran out, as with "+3", leaves eofbit set, and tellg would then fail and return
    // -1.
    in.clear();
    // A position of -1 would become the largest size_t; the minimum caps it at the length, so
    // substr yields an empty rest instead of throwing.
    EXPECT_EQ(in.str().substr(std::min<std::size_t>(static_cast<std::size_t>(in.tellg()), in.str().size())), c.leftOver)
        << c.input;
  }
}

}  // namespace
