#include "util/settings_file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace tesselctl::settings {
namespace {

using tesselctl::testing::readText;
using tesselctl::testing::TempDir;
using tesselctl::testing::writeText;

// A hand-edited file may hold keys that are collections; yaml-cpp writes a
// tagged one as text that does not read as a mapping any more, so the next
// start would find the whole file broken and replace it.
TEST(SettingsFile, WhatIsWrittenAlwaysReadsBackWithEveryEntryALookupReaches) {
  TempDir dir;
  const auto file = dir / "cache.yaml";
  writeText(file,
            "? !tagged\n- a\n- b\n: kept?\n"
            "? {x: 1}\n: no\n"
            "other: value\n"
            "last_update_check: Wed Dec 16 10:54:02 UTC 2026\n");
  SettingsFile settings(file);
  ASSERT_TRUE(settings.read());
  settings.set("last_update_check", "Thu Dec 17 10:54:02 UTC 2026");
  ASSERT_TRUE(settings.write());

  SettingsFile again(file);
  const auto read = again.read();
  ASSERT_TRUE(read) << read.error() << "\n" << readText(file);
  EXPECT_EQ(again.get("other"), "value");
  EXPECT_EQ(again.get("last_update_check"), "Thu Dec 17 10:54:02 UTC 2026");
  EXPECT_EQ(readText(file), "other: value\nlast_update_check: Thu Dec 17 10:54:02 UTC 2026\n");
}

}  // namespace
}  // namespace tesselctl::settings
