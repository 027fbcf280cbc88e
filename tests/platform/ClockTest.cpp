#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// While a network operation waits, the virtual clock follows the host; afterwards it is virtual
// again from where it got to.
TEST(ClockTest, RealSpeedFollowsTheHostThenStaysWhereItGot) {
  hosted::clock::Start(false);
  hosted::clock::Advance(1'000'000);
  hosted::clock::SetRealSpeed(true);
  EXPECT_FALSE(hosted::clock::IsVirtual());
  auto start = std::chrono::steady_clock::now();
  hosted::clock::Advance(200'000);  // 20 ms, slept
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
  uint64_t reached = hosted::clock::Now();
  EXPECT_GE(reached, 1'200'000u);
  hosted::clock::SetRealSpeed(false);
  EXPECT_TRUE(hosted::clock::IsVirtual());
  uint64_t after = hosted::clock::Now();
  EXPECT_GE(after, reached);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hosted::clock::Now(), after) << "virtual again: the host's time no longer moves it";
  hosted::clock::Advance(10);
  EXPECT_EQ(hosted::clock::Now(), after + 10);
}
