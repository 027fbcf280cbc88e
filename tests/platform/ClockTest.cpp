#include <gtest/gtest.h>

#include "Hal.h"
#include "platform/Platform.h"
#include "platform/core/Services.h"

namespace {

TEST(ClockTest, VirtualClockMovesOnlyWhenAskedAndNeverBack) {
  hosted::PlatformStart(hosted::PlatformOptions{});
  EXPECT_TRUE(hosted::clock::IsVirtual());
  EXPECT_EQ(hosted::clock::Now(), 0u);
  EXPECT_EQ(hosted::clock::Now(), 0u);
  hosted::clock::Advance(250);
  EXPECT_EQ(hosted::clock::Now(), 250u);
  hosted::clock::AdvanceTo(100);
  EXPECT_EQ(hosted::clock::Now(), 250u);
  hosted::clock::AdvanceTo(1'000'000);
  EXPECT_EQ(hosted::clock::Now(), 1'000'000u);
  hosted::clock::Advance(UINT64_MAX);
  EXPECT_EQ(hosted::clock::Now(), UINT64_MAX);  // saturates rather than wrapping to the past
  hosted::PlatformStop();
}

TEST(ClockTest, EveryBootStartsAtZero) {
  hosted::PlatformStart(hosted::PlatformOptions{});
  hosted::clock::Advance(12345);
  hosted::PlatformStart(hosted::PlatformOptions{});
  EXPECT_EQ(hosted::clock::Now(), 0u);
  hosted::PlatformStop();
}

TEST(ClockTest, TscCountsAtItsFrequency) {
  hosted::PlatformStart(hosted::PlatformOptions{});
  hosted::clock::Advance(10'000'000);  // one second
  uint64_t tsc = AsmReadTsc();
  // The read lets its own moment pass first: the counter shows the clock as the read sees it.
  EXPECT_EQ(tsc, hosted::clock::Now() * (hosted::clock::kTscHz / 10'000'000));
  EXPECT_EQ(tsc - hosted::clock::kTscHz, hosted::clock::kQuantum * (hosted::clock::kTscHz / 10'000'000));
  hosted::PlatformStop();
}

TEST(ClockTest, RealClockFollowsHostTime) {
  hosted::PlatformOptions options;
  options.realClock = true;
  hosted::PlatformStart(options);
  EXPECT_FALSE(hosted::clock::IsVirtual());
  uint64_t start = hosted::clock::Now();
  hosted::clock::AdvanceTo(start + 20'000);  // sleeps 2 ms
  uint64_t after = hosted::clock::Now();
  EXPECT_GE(after, start + 20'000);
  hosted::clock::Advance(10'000);
  EXPECT_GE(hosted::clock::Now(), after + 10'000);
  hosted::PlatformStop();
}

}  // namespace
