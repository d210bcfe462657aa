// Which hosts are this machine: the program's own names, and the loopback
// network in every form a client connects to.
#include <gtest/gtest.h>

#include "util/loopback.hpp"

namespace {

namespace loopback = tesselctl::loopback;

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
      {"localhost", W::Plain, true},
      {"LocalHost.", W::Plain, true},
      {"127.0.0.1", W::Plain, true},
      {"127.255.0.9", W::Plain, true},
      {"127.1", W::Plain, true},
      {"0x7f000001", W::Plain, true},
      {"017700000001", W::Plain, true},
      {"::1", W::InBrackets, true},
      {"0:0::1", W::InBrackets, true},
      {"::ffff:127.0.0.1", W::InBrackets, true},
      {"::1%lo", W::InBrackets, true},
      {"128.0.0.1", W::Plain, false},
      {"localhost.example", W::Plain, false},
      {"::2", W::InBrackets, false},
      {"::ffff:10.0.0.1", W::InBrackets, false},
      {"::1", W::Plain, false},
      {"127.0.0.1", W::InBrackets, false},
      {"0.0.0.0", W::Plain, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback::isLoopbackHost(c.host, c.written), c.loopback) << c.host;
  }
}

}  // namespace
