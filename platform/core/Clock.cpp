// The platform's one clock, in 100-ns ticks since the start of the boot.
//
// Virtual (the tests' default): time is a counter that moves only while the driver runs: a little
// at every service entry, HAL read and CpuPause (more while it only polls), and to the next
// deadline when it waits (Stall, WaitForEvent), so every run is repeatable and a long countdown
// costs nothing. While a network operation waits for a real peer it runs at real speed instead
// (SetRealSpeed). Real: the host's monotonic time; waiting sleeps.
#include <chrono>
#include <thread>

#include "platform/core/Services.h"

namespace hosted::clock {
namespace {

using HostClock = std::chrono::steady_clock;

// What only the host-paced readings need; the inline ones read gReading alone.
struct HostPace {
  HostClock::time_point origin{};          // where the real clock's ticks count from
  HostClock::time_point realSpeedSince{};  // where the virtual clock began to follow the host
  bool (*sleeper)(uint64_t ticks) = nullptr;
};

HostPace gPace;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t TicksSince(HostClock::time_point since) {
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(HostClock::now() - since).count();
  return elapsed <= 0 ? 0 : static_cast<uint64_t>(elapsed) / 100;
}

}  // namespace

Reading gReading;

void Start(bool real) {
  gReading = Reading{real, false, 0};
  gPace = HostPace{HostClock::now(), {}, nullptr};
}

uint64_t RealNow() {
  if (gReading.real) return TicksSince(gPace.origin);
  if (gReading.realSpeed) return SaturatingAdd(gReading.now, TicksSince(gPace.realSpeedSince));
  return gReading.now;
}

void SetRealSpeed(bool on) {
  if (gReading.real || on == gReading.realSpeed) return;
  if (on) {
    gPace.realSpeedSince = HostClock::now();
  } else {
    gReading.now = RealNow();
  }
  gReading.realSpeed = on;
}

void SetSleeper(bool (*sleeper)(uint64_t ticks)) { gPace.sleeper = sleeper; }

void Advance(uint64_t ticks) {
  if (IsVirtual()) {
    gReading.now = SaturatingAdd(gReading.now, ticks);
    return;
  }
  AdvanceTo(SaturatingAdd(Now(), ticks));
}

void RealAdvanceTo(uint64_t tick) {
  uint64_t now = Now();
  if (tick <= now) return;
  // A deadline of "never" would sleep forever; nobody waits that long on purpose.
  uint64_t ticks = tick - now;
  constexpr uint64_t kLongestSleep = 3600ULL * 10'000'000ULL;
  if (ticks > kLongestSleep) ticks = kLongestSleep;
  // Sleep short of the tick and yield through the rest: a sleep ends late by the host's timer
  // slack, which would make a 1-ms Stall last several, and the time-stamp counter disagree with it.
  constexpr uint64_t kSpinTicks = 2'000;  // 200 us
  if (ticks > kSpinTicks) {
    if (gPace.sleeper) {
      // The network's wait: it ends early when a socket has something, and the caller's loop
      // dispatches that before it waits on.
      if (gPace.sleeper(ticks - kSpinTicks)) return;
    } else {
      std::this_thread::sleep_for(std::chrono::nanoseconds((ticks - kSpinTicks) * 100));
    }
  }
  const uint64_t until = now + ticks;
  while (Now() < until) std::this_thread::yield();
}

}  // namespace hosted::clock
