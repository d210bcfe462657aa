// The roles a token grants for the registry's back end.
#include <gtest/gtest.h>

#include "util/json.hpp"
#include "commands/context.hpp"

namespace {

using tesselctl::commands::kBackendClientID;
using tesselctl::commands::rolesForClient;
using List = std::vector<std::string>;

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
    ASSERT_TRUE(claims && claims->asObject()) << c.claims;
    EXPECT_EQ(rolesForClient(kBackendClientID, *claims->asObject()), c.roles) << c.claims;
  }
}

}  // namespace
