// How hosts are read: an authority split at its port, and which hosts are
// this machine (the program's own names, and the loopback network in every
// form a client connects to).
#include <gtest/gtest.h>

#include "util/loopback.hpp"
#include "util/url.hpp"

namespace {

using tesselctl::url::AuthorityError;
using tesselctl::url::splitAuthority;
namespace loopback = tesselctl::loopback;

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

TEST(Loopback, OwnNamesAreExactlyTheProgramsThree) {
  for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
    EXPECT_TRUE(loopback::isOwnName(name)) << name;
  }
  for (const char* name : {"localhost.attacker.example", "localhostx", "127.0.0.2", "::1", "[::2]", "LOCALHOST", ""}) {
    EXPECT_FALSE(loopback::isOwnName(name)) << name;
  }
}

TEST(Loopback, TheLoopbackNetworkInEveryFormAClientReads) {
  using W = loopback::Written;
  const struct {
    const char* host;
    W written;
    bool loopback;
  } cases[] = {
      {"localhost", W::Plain, true},         {"LocalHost.", W::Plain, true},
      {"127.0.0.1", W::Plain, true},         {"127.255.0.9", W::Plain, true},
      {"127.1", W::Plain, true},             {"0x7f000001", W::Plain, true},
      {"017700000001", W::Plain, true},      {"::1", W::InBrackets, true},
      {"0:0::1", W::InBrackets, true},       {"::ffff:127.0.0.1", W::InBrackets, true},
      {"::1%lo", W::InBrackets, true},       {"128.0.0.1", W::Plain, false},
      {"localhost.example", W::Plain, false}, {"::2", W::InBrackets, false},
      {"::ffff:10.0.0.1", W::InBrackets, false}, {"::1", W::Plain, false},
      {"127.0.0.1", W::InBrackets, false},   {"0.0.0.0", W::Plain, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback::isLoopbackHost(c.host, c.written), c.loopback) << c.host;
  }
}

}  // namespace
