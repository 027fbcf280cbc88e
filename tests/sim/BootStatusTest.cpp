// The simulator's status line over a running boot: the boot manager's phase and the countdown's
// time left, sampled by timers of the test while the driver counts down, sets up and boots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/post/PostManager.h"
#include "platform/core/Services.h"
#include "sim/BootStatus.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/FakeFormsUi.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextIn.h"

namespace {

using boothost::kSecond;

// The event's notify function is a plain function with no captures, so it finds the test's local
// vector through this pointer.
std::vector<std::string>* gSamples = nullptr;

VOID EFIAPI Sample(EFI_EVENT, VOID*) { gSamples->push_back(sim::BootStatusText()); }

class BootStatusTest : public boothost::BootTest {};

TEST_F(BootStatusTest, TheStatusShowsThePhaseAndTheCountdownLeft) {
  std::vector<std::string> samples;
  gSamples = &samples;
  // Five seconds leave room for both samples, at 1 s and 3 s, and for the key at 4 s before the
  // countdown runs out.
  boothost::SeedTimeout(5);
  boothost::SeedFullPasswordRecord();
  fakes::FakeFormsUi ui;
  std::string inSetup;
  ui.duringSetup = [&] { inSetup = sim::BootStatusText(); };
  boothost::FakeLauncher launcher;
  std::string atLaunch;
  launcher.onLaunch = [&](const boothost::FakeLauncher::Launch&) {
    atLaunch = sim::BootStatusText();
    boothost::HandOff("option 1");
  };
  hosted::RunBoot([&] {
    StartDemoDriver();
    boothost::SeedBootOptions({{.number = 1}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder",
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                          boothost::U16s({1}));
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    // TimerRelative fires once, counted from this call, so both timers must be armed before the
    // boot manager takes control below.
    for (uint64_t seconds : {1, 3}) {
      EFI_EVENT timer = nullptr;
      ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Sample, nullptr, &timer), EFI_SUCCESS);
      ASSERT_EQ(bs->SetTimer(timer, TimerRelative, seconds * kSecond), EFI_SUCCESS);
    }
    // DEL at 4 s: setup, then the boot.
    boothost::PressKey(SCAN_DELETE, 0, hosted::clock::Now() + 4 * kSecond);
    PostManager.RunBootManager();
  });
  // Cleared ahead of the assertions, because a failing ASSERT returns at once and would leave the
  // pointer to a dead local.
  gSamples = nullptr;
  ASSERT_EQ(samples.size(), 2u);
  // rfind at position 0 is a prefix test: 5 s less 1 s leaves about 4, and the digits after the
  // point stay open.
  EXPECT_EQ(samples[0].rfind("phase: options scanned  countdown 4.", 0), 0u) << samples[0];
  EXPECT_EQ(samples[1].rfind("phase: options scanned  countdown 2.", 0), 0u) << samples[1];
  EXPECT_EQ(inSetup, "phase: setup requested");
  EXPECT_EQ(atLaunch, "phase: booting");
}

}  // namespace
