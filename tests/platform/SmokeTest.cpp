/*
 * Starts the platform with default options, checks the system table's boot services and stops it.
 */
#include <gtest/gtest.h>

#include "platform/Platform.h"

TEST(PlatformSmoke, StartsAndStops) {
  hosted::PlatformOptions options;
  EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->BootServices, hosted::BootServices());
  hosted::PlatformStop();
}
