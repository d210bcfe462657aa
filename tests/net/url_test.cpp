// How an authority is read: split at its port, an IPv6 host kept apart by
// its brackets.
#include <gtest/gtest.h>

#include "net/url.hpp"

namespace {

using tesselctl::net::url::AuthorityError;
using tesselctl::net::url::splitAuthority;

TEST(SplitAuthority, SplitsAtThePortAndKeepsBracketsApart) {
  const struct {
    const char* authority;
    const char* host;
    bool bracketed;
    const char* port;
  } cases[] = {
      {"registry.example:443", "registry.example", false, "443"},
      {"registry.example", "registry.example", false, ""},
      {"[::1]:9000", "::1", true, "9000"},
      {"[::1]", "::1", true, ""},
      {"[::1]:", "::1", true, ""},
      {":443", "", false, "443"},
      {"a:b:c", "a:b", false, "c"},  // the last colon
      {"", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    const auto split = splitAuthority(c.authority);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->bracketed, c.bracketed);
    EXPECT_EQ(split->port, c.port);
  }
  EXPECT_EQ(splitAuthority("[::1").error(), AuthorityError::UnclosedBracket);
  EXPECT_EQ(splitAuthority("[::1]x").error(), AuthorityError::TextAfterBracket);
  EXPECT_EQ(splitAuthority("[::1]x:1").error(), AuthorityError::TextAfterBracket);
}

}  // namespace
