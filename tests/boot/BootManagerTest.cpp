// The boot manager's main flow in the running platform: the demo board's driver starts, the
// firmware's boot-device selection calls slot 0, and what the user would see comes out in the
// launches, the event log, the variable store and the text grid. The launch layer is a fake that
// records every boot of an option and answers as the case asks; an OS that takes the machine ends
// the boot.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootFlow.h"
#include "boot/options/BootManager.h"
#include "boot/options/LegacyOrder.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostManager.h"
#include "engine/model/Conditions.h"
#include "engine/values/VariableCache.h"
#include "platform/chipset/Chipset.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "platform/legacy/LegacyBios.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/FakeFormsUi.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/SimpleTextIn.h"

namespace {

using boothost::Events;
using boothost::FakeLauncher;
using boothost::kMs;
using boothost::kSecond;
using boothost::Option;
using boothost::U16s;
using boothost::U32;

// Attributes for what an OS leaves in the store: the three EFI bits 1, 2 and 4 add up to 7, so
// these variables survive a reset and stay within the OS's reach.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit a variable lasts until the next reset. The cases write BootFlow
// this way, as a request for the boot in progress.
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;

// A case seeds the store, calls Boot and then judges the launcher, the events and the three
// members below. SetUp runs once per test, so a test with several boots stops and starts the
// driver between them and seeds its variables again: the restart leaves none of the earlier ones
// behind.
class BootManagerTest : public boothost::BootTest {
 protected:
  // A boot to the boot manager: what the store holds before the driver starts (as the OS left it
  // before the reset), the driver's start, what the case puts in place, then slot 0. The tick at
  // which slot 0 was called is kept.
  hosted::BootEnd Boot(const std::function<void()>& before = {}, const std::function<void()>& stored = {}) {
    return hosted::RunBoot([&] {
      // The order matters: the driver reads variables while it starts, so what it must find then
      // belongs in stored. Anything put in place by before comes too late for that but still ahead
      // of slot 0.
      if (stored) stored();
      StartDemoDriver();
      if (before) before();
      // Taken after before() has run, so the seeding is not counted in the times a case checks.
      start_ = hosted::clock::Now();
      // A launch or setup that hands off ends the boot inside this call. The assignment and the
      // line after it are then not reached, and result_ and returned_ keep the values they had.
      result_ = PostManager.RunBootManager();
      returned_ = true;
    });
  }
  // Milliseconds from the call of slot 0 to the tick.
  int64_t Since(uint64_t tick) const { return static_cast<int64_t>((tick - start_) / kMs); }

  // The defaults for every case: a timeout of zero, so the first launch comes without a countdown,
  // and a password record at its full size. A case that needs something else seeds over them after
  // this has run.
  void SetUp() override {
    BootTest::SetUp();
    boothost::SeedTimeout(0);
    boothost::SeedFullPasswordRecord();
  }

  uint64_t start_ = 0;
  // A status that no case expects from slot 0, so a call that did not come back cannot pass for
  // one that did.
  EFI_STATUS result_ = EFI_NOT_STARTED;
  bool returned_ = false;
};

// ---- the timeout -------------------------------------------------------------------------------

TEST_F(BootManagerTest, TheTimeoutDecidesWhenTheFirstOptionBoots) {
  struct Case {
    UINT16 seconds;
    // Bounds on the first launch, counted from slot 0. For a timeout of 3 the launch must fall
    // between 3000 and 3300 ms: the lower bound shows that the countdown ran in full, the upper
    // one that nearly nothing was added to it.
    int64_t earliestMs, latestMs;
  } cases[] = {
      {0, 0, 200},
      {10, 10'000, 10'300},
      {3, 3'000, 3'300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    driverboot::Stop();
    driverboot::Start();
    boothost::SeedFullPasswordRecord();
    boothost::SeedTimeout(c.seconds);
    FakeLauncher launcher;
    launcher.onLaunch = [](const FakeLauncher::Launch&) { boothost::HandOff("option 1"); };
    hosted::BootEnd end = Boot([] {
      boothost::SeedBootOptions({{.number = 1}});
      boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
    });
    EXPECT_EQ(end.kind, hosted::BootEnd::Handoff);
    // An assertion that stops the test, because the lines below index the first launch.
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_GE(Since(launcher.launches[0].tick), c.earliestMs);
    EXPECT_LE(Since(launcher.launches[0].tick), c.latestMs);
  }
}

TEST_F(BootManagerTest, AnEndlessTimeoutWaitsForAKeyAndAMissingOneBecomesTenSeconds) {
  boothost::SeedTimeout(0xFFFF);
  {
    FakeLauncher launcher;
    launcher.onLaunch = [](const FakeLauncher::Launch&) { boothost::HandOff("option 1"); };
    hosted::BootEnd end = Boot([] {
      boothost::SeedBootOptions({{.number = 1}});
      boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
      // Ninety seconds lies far beyond the ten-second default. If 0xFFFF were taken for a number
      // of seconds the key would still come first, but if it were taken for a missing timeout the
      // boot would start at ten seconds and miss the lower bound below.
      boothost::PressKey(SCAN_DELETE, 0, hosted::clock::Now() + 90 * kSecond);
    });
    EXPECT_EQ(end.kind, hosted::BootEnd::Handoff);
    // Nothing but the setup key ended the wait, a minute and a half on.
    ASSERT_EQ(Events("setup.enter").size(), 1u);
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_GE(Since(launcher.launches[0].tick), 90'000);
  }

  // The second half seeds no Timeout after the restart, and that absence is the case: the 0xFFFF
  // from above went with the restart.
  driverboot::Stop();
  driverboot::Start();
  boothost::SeedFullPasswordRecord();
  FakeLauncher second;
  second.onLaunch = [](const FakeLauncher::Launch&) { boothost::HandOff("option 1"); };
  Boot([] {
    boothost::SeedBootOptions({{.number = 1}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
  });
  ASSERT_EQ(second.launches.size(), 1u);
  EXPECT_GE(Since(second.launches[0].tick), 10'000);
  // The default is also written back to the store as a 16-bit 10, so later readers find a value
  // there.
  EXPECT_EQ(boothost::StoredVariable(gEfiGlobalVariableGuid, u"Timeout"), U16s({10}));
}

// ---- the boot order ----------------------------------------------------------------------------

TEST_F(BootManagerTest, BootNextFirstAndGoneThenTheActiveOptionsInOrderThenSetup) {
  FakeLauncher launcher;
  std::vector<size_t> setupEntriesAtLaunch;
  // The callback sets no answer, so a launch that is not handed off counts as a failed boot and
  // the flow goes on to the next candidate.
  launcher.onLaunch = [&](const FakeLauncher::Launch&) {
    // The number of setup entries so far, noted at each launch, shows between which two launches
    // setup came.
    setupEntriesAtLaunch.push_back(Events("setup.enter").size());
    // The current launch is already in the list. BootNext and the four active options make five
    // failures, so the sixth launch is the first of the second round.
    if (launcher.launches.size() == 6) boothost::HandOff("option 1");
  };
  hosted::BootEnd end = Boot([] {
    // Option 2 is inactive, 5 does not exist and 3 is missing from the order: the option scan
    // repairs the order to the active entries in order, the active option it lacked, then the
    // inactive one.
    boothost::SeedBootOptions(
        {{.number = 1}, {.number = 2, .active = false}, {.number = 3}, {.number = 4}, {.number = 6}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({2, 1, 5, 4, 6}));
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootNext", kNvBsRt, U16s({3}));
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Handoff);
  // Traced from 2, 1, 5, 4, 6: the active entries 1, 4 and 6 keep their order, 5 is dropped, 3 is
  // added behind them and the inactive 2 goes last.
  EXPECT_EQ(boothost::StoredVariable(gEfiGlobalVariableGuid, u"BootOrder"), U16s({1, 4, 6, 3, 2}));
  // The first round fails throughout and ends in setup; the second runs without BootNext.
  EXPECT_EQ(launcher.Numbers(), (std::vector<UINT16>{3, 1, 4, 6, 3, 1}));
  EXPECT_EQ(setupEntriesAtLaunch, (std::vector<size_t>{0, 0, 0, 0, 0, 1}));
  ASSERT_EQ(launcher.launches.size(), 6u);
  EXPECT_FALSE(launcher.launches[0].bootNextPresent) << "BootNext is deleted before it is booted";
  EXPECT_TRUE(launcher.launches[0].order.empty());
  // Each candidate hands over the candidates from itself to the end.
  EXPECT_EQ(launcher.launches[1].order, (std::vector<UINT16>{1, 4, 6, 3}));
  EXPECT_EQ(launcher.launches[2].order, (std::vector<UINT16>{4, 6, 3}));
  EXPECT_EQ(launcher.launches[3].order, (std::vector<UINT16>{6, 3}));
  EXPECT_EQ(launcher.launches[4].order, (std::vector<UINT16>{3}));
  EXPECT_FALSE(boothost::StoredVariable(gEfiGlobalVariableGuid, u"BootNext").has_value());
}

TEST_F(BootManagerTest, ABootNextThatIsNotTwoBytesIsIgnoredAndKept) {
  FakeLauncher launcher;
  launcher.onLaunch = [](const FakeLauncher::Launch&) { boothost::HandOff("option 1"); };
  Boot([] {
    boothost::SeedBootOptions({{.number = 1}, {.number = 3}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
    // Two 16-bit values make four bytes. Option 3 exists and is active, so a BootNext read without
    // a check of its size would launch 3 before 1.
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootNext", kNvBsRt, U16s({3, 0}));
  });
  EXPECT_EQ(launcher.Numbers(), (std::vector<UINT16>{1}));
  EXPECT_EQ(boothost::StoredVariable(gEfiGlobalVariableGuid, u"BootNext"), U16s({3, 0}));
}

TEST_F(BootManagerTest, ALegacyGroupWithoutABootableFirstDeviceIsPassedOver) {
  // Hard-disk groups: the first with its only device disabled (a device without a handle stays
  // disabled when the groups are rebuilt), the second with one enabled.
  std::vector<UINT8> order = {2, 0, 0, 0, 4, 0, 0x01, 0xFF};
  order.insert(order.end(), {2, 0, 0, 0, 4, 0, 0x02, 0x00});
  FakeLauncher launcher;
  launcher.onLaunch = [](const FakeLauncher::Launch&) { boothost::HandOff("group"); };
  Boot([&] {
    hosted::legacy::LegacyConfig config;
    config.entries.resize(3);
    for (hosted::legacy::BbsDevice& disk : config.entries) disk.description = "Legacy disk";
    // The legacy BIOS has to be in place before slot 0 runs, since the legacy options are matched
    // to the device groups during that call.
    ASSERT_EQ(hosted::legacy::Install(config), EFI_SUCCESS);
    // Options 1 and 2 take the groups in order; option 3 finds none left.
    boothost::SeedBootOptions(
        {{.number = 1, .legacy = true}, {.number = 2, .legacy = true}, {.number = 3, .legacy = true}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1, 2, 3}));
    boothost::SetVariable(gLegacyDevOrderGuid, u"LegacyDevOrder", kNvBsRt, order);
  });
  // Option 1 takes the disabled group and is skipped without a launch, and option 2 takes the next
  // group and boots. Being skipped does not cost option 1 its place in BootOrder; having no group
  // at all costs option 3 its own.
  EXPECT_EQ(launcher.Numbers(), (std::vector<UINT16>{2}));
  EXPECT_EQ(boothost::StoredVariable(gEfiGlobalVariableGuid, u"BootOrder"), U16s({1, 2}))
      << "a legacy option without a group leaves the order";
  EXPECT_EQ(boothost::StoredVariable(gLegacyDevOrderGuid, u"LegacyDevOrder"), order);
}

// ---- setup from the keyboard -------------------------------------------------------------------

TEST_F(BootManagerTest, TheSetupKeysDuringTheCountdownEnterSetupBeforeAnyBoot) {
  struct Case {
    const char* name;
    UINT16 scan;
    // A key arrives either as a scan code with character 0 or as a character with scan code 0, so
    // the cases cover both ways of recognising one.
    CHAR16 character;
  } cases[] = {{"DEL", SCAN_DELETE, 0}, {"F2", SCAN_F2, 0}, {".", 0, u'.'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driverboot::Stop();
    driverboot::Start();
    boothost::SeedFullPasswordRecord();
    boothost::SeedTimeout(10);
    FakeLauncher launcher;
    launcher.onLaunch = [](const FakeLauncher::Launch&) { boothost::HandOff("option 1"); };
    Boot([&] {
      boothost::SeedBootOptions({{.number = 1}});
      boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
      boothost::PressKey(c.scan, c.character, hosted::clock::Now() + 3 * kSecond);
    });
    auto setup = Events("setup.enter");
    ASSERT_EQ(setup.size(), 1u);
    ASSERT_EQ(launcher.launches.size(), 1u);
    // The key ended the countdown: setup came at once, the boot after it.
    int64_t setupAt = boothost::EventMilliseconds(setup[0]);
    // Event times are absolute milliseconds, so the start tick is brought to the same unit before
    // the subtraction.
    EXPECT_GE(setupAt - static_cast<int64_t>(start_ / kMs), 3'000);
    EXPECT_LT(setupAt - static_cast<int64_t>(start_ / kMs), 4'000);
    // The launch is held to the same limit as setup: the seven seconds left of the countdown are
    // not waited out once setup has returned.
    EXPECT_LT(Since(launcher.launches[0].tick), 4'000);
  }
}

TEST_F(BootManagerTest, F8AsksForTheBootMenuThroughBootFlowSix) {
  boothost::SeedTimeout(10);
  fakes::FakeFormsUi ui;
  UINT64 phase = 0;
  std::optional<std::vector<UINT8>> flow;
  std::string screen;
  // The phase, the flow and the screen are read while the menu is open, because the hand-off at
  // the end of this callback ends the boot and the state in between could not be seen afterwards.
  ui.duringSetup = [&] {
    phase = BootPhase;
    flow = boothost::StoredVariable(gBootFlowGuid, u"BootFlow");
    screen = boothost::ScreenText();
    boothost::HandOff("boot menu");
  };
  FakeLauncher launcher;
  // No options are seeded, and the key falls two seconds into a ten-second countdown, so the menu
  // can come from the key alone.
  hosted::BootEnd end = Boot([] { boothost::PressKey(SCAN_F8, 0, hosted::clock::Now() + 2 * kSecond); });
  EXPECT_EQ(end.kind, hosted::BootEnd::Handoff);
  EXPECT_EQ(phase, kBootPhaseBootMenu);
  EXPECT_EQ(flow, U32(kBootFlowBootMenu));
  EXPECT_NE(screen.find("Entering Boot Menu..."), std::string::npos) << screen;
  EXPECT_TRUE(launcher.launches.empty());
}

// ---- nothing to boot ---------------------------------------------------------------------------

TEST_F(BootManagerTest, WithoutCandidatesAStayFlowSaysSoAfterEveryKeyUntilTheSetupKey) {
  fakes::FakeFormsUi ui;
  ui.duringSetup = [] { boothost::HandOff("setup"); };
  hosted::BootEnd end = Boot([] {
    boothost::SeedBootOptions({});
    boothost::SetVariable(gBootFlowGuid, u"BootFlow", kBs, U32(kBootFlowStay));
    // Text written while the driver started is dropped, so the count below covers slot 0 alone.
    hosted::console::ClearTextCalls();
    uint64_t now = hosted::clock::Now();
    boothost::PressKey(0, u'x', now + 2 * kSecond);
    boothost::PressKey(0, u'y', now + 4 * kSecond);
    // The message comes at once, again after x at two seconds and again after y at four. The setup
    // key at six seconds ends the loop without a fourth message.
    boothost::PressKey(SCAN_DELETE, 0, now + 6 * kSecond);
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Handoff);
  int shown = 0;
  for (const std::string& call : hosted::console::TextCalls())
    if (call.find("No option to boot to.") != std::string::npos) shown++;
  EXPECT_EQ(shown, 3) << "once, then after each of the two other keys";
  EXPECT_NE(boothost::ScreenText().find("No option to boot to."), std::string::npos);
  EXPECT_EQ(ui.CallsOf(fakes::FakeFormsUi::Op::EnterGraphicalSetup).size(), 1u);
}

TEST_F(BootManagerTest, WhenEveryCandidateFailsSetupComesAgainAndAgain) {
  fakes::FakeFormsUi ui;
  int entries = 0;
  std::vector<uint64_t> keys, entered;
  ui.duringSetup = [&] {
    entered.push_back(hosted::clock::Now());
    // The third entry ends the boot here, before another key is queued, so keys holds two ticks:
    // the one that let in the second entry and the one that let in the third.
    if (++entries == 3) boothost::HandOff("setup");
    // After the first entry each failed round waits for a key: one a second after setup.
    keys.push_back(hosted::clock::Now() + kSecond);
    boothost::PressKey(0, u' ', keys.back());
  };
  FakeLauncher launcher;
  Boot([] {
    boothost::SeedBootOptions({{.number = 1}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
  });
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(launcher.Numbers(), (std::vector<UINT16>{1, 1, 1}));
  ASSERT_EQ(entered.size(), 3u);
  EXPECT_GE(entered[1], keys[0]) << "the second entry waited for the key";
  EXPECT_GE(entered[2], keys[1]);
  int shown = 0;
  for (const std::string& call : hosted::console::TextCalls())
    if (call.find("No option to boot to.") != std::string::npos) shown++;
  // The first failed round goes straight to setup without a word. The second and third each say it
  // and wait, which makes two.
  EXPECT_EQ(shown, 2) << "said before each wait";
}

// ---- limited access and blocked boots ----------------------------------------------------------

TEST_F(BootManagerTest, AUserWithLimitedAccessNeverEntersSetupAndTheLegacyBiosIsAskedInstead) {
  FakeLauncher launcher;
  std::vector<size_t> legacyBootsAtLaunch;
  launcher.onLaunch = [&](const FakeLauncher::Launch&) {
    legacyBootsAtLaunch.push_back(Events("legacy.boot").size());
    if (launcher.launches.size() == 2) boothost::HandOff("option 1");
  };
  Boot([&] {
    hosted::legacy::LegacyConfig config;
    // The legacy BIOS is asked but boots nothing, so control comes back and a second round of
    // launches follows.
    config.bootStatus = EFI_NOT_FOUND;
    ASSERT_EQ(hosted::legacy::Install(config), EFI_SUCCESS);
    UserAccessLevel = kUserAccessLimited;
    boothost::SeedBootOptions({{.number = 1}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
    boothost::PressKey(SCAN_DELETE, 0, hosted::clock::Now() + (getenv("DT") ? atoi(getenv("DT")) : 0) * 10);
  });
  EXPECT_TRUE(Events("setup.enter").empty());
  // No legacy request had been made at the first launch and one had at the second, so the request
  // comes between the two rounds, where setup would come for a user with full access.
  EXPECT_EQ(legacyBootsAtLaunch, (std::vector<size_t>{0, 1}));
  auto legacy = Events("legacy.boot");
  ASSERT_FALSE(legacy.empty());
  EXPECT_EQ(legacy[0].find("deviceType"), std::string::npos) << "the legacy BIOS chooses by its own priorities";
}

TEST_F(BootManagerTest, ABlockedBootGoesBackToSetupInsteadOfBooting) {
  FakeLauncher launcher;
  fakes::FakeFormsUi ui;
  int entries = 0;
  ui.duringSetup = [&] {
    // The first entry returns, the boot is refused again and setup is entered once more. The
    // second entry ends the test, which would otherwise go round without end.
    if (++entries == 2) boothost::HandOff("setup");
  };
  Boot([] {
    // Flow 1's row keeps no status: the dispatch answers EFI_UNSUPPORTED.
    boothost::SetVariable(gBootFlowGuid, u"BootFlow", kBs, U32(1));
    boothost::SeedBootOptions({{.number = 1}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
  });
  EXPECT_EQ(entries, 2);
  EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(BootManagerTest, ABlockedBootWithLimitedAccessSaysWhyWaitsForAKeyAndRestarts) {
  FakeLauncher launcher;
  uint64_t keyAt = 0;
  hosted::BootEnd end = Boot([&] {
    UserAccessLevel = kUserAccessLimited;
    boothost::SetVariable(gBootFlowGuid, u"BootFlow", kBs, U32(1));
    keyAt = hosted::clock::Now() + 5 * kSecond;
    boothost::PressKey(0, u'x', keyAt);
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Reset);
  EXPECT_EQ(end.resetType, EfiResetCold);
  // The virtual clock stands where the boot ended, so reading it after the reset shows how long
  // the wait was.
  EXPECT_GE(hosted::clock::Now(), keyAt) << "the reset waited for the key";
  EXPECT_NE(boothost::ScreenText().find("Booting is blocked and setup is not available."), std::string::npos);
  EXPECT_TRUE(Events("setup.enter").empty());
  EXPECT_TRUE(launcher.launches.empty());
}

// ---- returns -----------------------------------------------------------------------------------

TEST_F(BootManagerTest, BootFlowSevenHandsControlBackAfterTheFirstAttempt) {
  struct Case {
    const char* what;
    bool bootNext;
    std::vector<UINT16> launched;
  } cases[] = {
      {"the first BootOrder candidate", false, {1}},
      {"BootNext, deleted and not booted", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driverboot::Stop();
    driverboot::Start();
    boothost::SeedFullPasswordRecord();
    boothost::SeedTimeout(0);
    FakeLauncher launcher;
    // The driver caches "BootOrder" at its start; under this flow the scan lists its first entry.
    hosted::BootEnd end = Boot([&] { boothost::SetVariable(gBootFlowGuid, u"BootFlow", kBs, U32(kBootFlowBootOnce)); },
                               [&] {
                                 // Seeded before the driver starts, unlike in most cases here, so
                                 // that its cached BootOrder already holds options 1 and 2.
                                 boothost::SeedBootOptions({{.number = 1}, {.number = 2}});
                                 boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1, 2}));
                                 if (c.bootNext)
                                   boothost::SetVariable(gEfiGlobalVariableGuid, u"BootNext", kNvBsRt, U16s({2}));
                               });
    EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
    EXPECT_TRUE(returned_);
    // A candidate that was launched and failed gives EFI_LOAD_ERROR. With BootNext present nothing
    // is launched, and the answer is EFI_UNSUPPORTED.
    EXPECT_EQ(result_, c.bootNext ? EFI_UNSUPPORTED : EFI_LOAD_ERROR);
    EXPECT_EQ(launcher.Numbers(), c.launched);
    // The depth must be back at zero when the call returns, or the next call would be treated as a
    // nested one.
    EXPECT_EQ(BootManagerDepth, 0u);
    // The flow is used up: it is set to zero and not deleted, so another call does not boot once
    // again.
    EXPECT_EQ(boothost::StoredVariable(gBootFlowGuid, u"BootFlow"), U32(0));
    EXPECT_FALSE(boothost::StoredVariable(gEfiGlobalVariableGuid, u"BootNext").has_value());
    EXPECT_TRUE(Events("setup.enter").empty());
  }
}

TEST_F(BootManagerTest, BootFlowSevenIsRefusedWhileAPostPasswordWasNotGiven) {
  // Replaces the record without a password that SetUp seeded.
  boothost::SeedFullPasswordRecord({'p', 'w'});
  FakeLauncher launcher;
  hosted::BootEnd end = Boot(
      [] {
        boothost::SetVariable(gBootFlowGuid, u"BootFlow", kBs, U32(kBootFlowBootOnce));
        boothost::SeedBootOptions({{.number = 1}});
        boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
      },
      [] {
        // The board's policy leaves the password out of POST (enabled, not always asked), so none
        // was given when the flow asks to boot.
        static UINT8 policy[80] = {1};
        EFI_HANDLE handle = nullptr;
        ASSERT_EQ(PlatformServices.BootServices->InstallProtocolInterface(&handle, &gPostPasswordPolicyGuid,
                                                                          EFI_NATIVE_INTERFACE, policy),
                  EFI_SUCCESS);
      });
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  EXPECT_EQ(result_, EFI_UNSUPPORTED);
  EXPECT_TRUE(launcher.launches.empty());
  // A refused request is used up as well, just like one that was carried out.
  EXPECT_EQ(boothost::StoredVariable(gBootFlowGuid, u"BootFlow"), U32(0));
}

TEST_F(BootManagerTest, AKeyWaitingInTheKeyboardControllerUnderFlowSevenIsPolledAndEndsTheCall) {
  FakeLauncher launcher;
  Boot([] {
    // The consoles arrive as a boot-device selection connects them: the POST screen is set up and
    // polls once; a key pressed after it waits in the controller's output buffer.
    boothost::ArriveConsoles();
    boothost::SetVariable(gBootFlowGuid, u"BootFlow", kBs, U32(kBootFlowBootOnce));
    // Due at once, but pressed after the consoles have arrived, so their single poll does not take
    // it.
    boothost::PressKey(SCAN_DELETE, 0, hosted::clock::Now());
  });
  // The 1-second window saw the setup key: setup wins over the boot-once flow, and the call ends.
  EXPECT_EQ(result_, EFI_UNSUPPORTED);
  EXPECT_TRUE(launcher.launches.empty());
  bool postCode = false;
  // The event may write the port as the number 128 or as the text 0x80, and either form counts.
  for (const std::string& line : Events("port.write"))
    if (line.find("\"port\": 128") != std::string::npos || line.find("\"port\": \"0x80\"") != std::string::npos)
      postCode = true;
  EXPECT_TRUE(postCode) << "the controller's status goes to the POST-code port";
}

TEST_F(BootManagerTest, ANestedCallOnlyOffersSetupAndReturns) {
  EFI_STATUS nested = EFI_NOT_STARTED;
  UINT64 depthAfter = 0;
  {
    fakes::FakeFormsUi ui;
    // A status that nothing else in this boot is expected to give, so finding it in nested shows
    // that the nested call passes on the result of setup.
    ui.enterResult = EFI_ABORTED;
    int entries = 0;
    ui.duringSetup = [&] {
      // The nested call below enters setup and so comes back into this callback. Returning at once
      // on the second entry keeps it from nesting again.
      if (++entries > 1) return;
      nested = PostManager.RunBootManager();
      depthAfter = BootManagerDepth;
      boothost::HandOff("setup");
    };
    FakeLauncher launcher;
    Boot([] { boothost::PressKey(SCAN_DELETE, 0, hosted::clock::Now()); });
    EXPECT_EQ(entries, 2) << "the nested call entered setup itself";
    EXPECT_EQ(nested, EFI_ABORTED);
    // The outer call is still running, so a depth of 1 means that the nested call took back its
    // own count.
    EXPECT_EQ(depthAfter, 1u);
    EXPECT_TRUE(launcher.launches.empty());
  }

  // Without setup access a nested call has no setup to run.
  driverboot::Stop();
  driverboot::Start();
  boothost::SeedFullPasswordRecord();
  boothost::SeedTimeout(0);
  FakeLauncher second;
  // Here the nested call comes from inside a launch, since a user with limited access has no setup
  // to make it from.
  second.onLaunch = [&](const FakeLauncher::Launch&) {
    nested = PostManager.RunBootManager();
    depthAfter = BootManagerDepth;
    boothost::HandOff("option 1");
  };
  Boot([] {
    UserAccessLevel = kUserAccessLimited;
    boothost::SeedBootOptions({{.number = 1}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
  });
  EXPECT_EQ(nested, EFI_UNSUPPORTED);
  EXPECT_EQ(depthAfter, 1u);
}

// ---- requests of the board ---------------------------------------------------------------------

struct SetupEntryRecordLayout {
  UINT8 Reserved0;
  UINT8 ForceSetup;
  UINT8 ForceSetupAlt;
  // Fills the three flag bytes up to eight, so that the pointer behind them lies at offset 8
  // without hidden padding.
  UINT8 Reserved1[5];
  EFI_STATUS(EFIAPI* Query)(UINT8* Requested);
  UINT8 Reserved2[16];
  EFI_STATUS(EFIAPI* Refresh)();
};
static_assert(offsetof(SetupEntryRecordLayout, Query) == 8);
// With 8-byte pointers, Query ends at 16 and the 16 reserved bytes end at 32. The two assertions
// stop the build if an edit moves either function pointer.
static_assert(offsetof(SetupEntryRecordLayout, Refresh) == 32);

// Static functions, because the record and the check hold plain function pointers that cannot
// carry an object along.
struct SetupEntryStandIn {
  // Shared by the whole test program, so a case must set it to zero before it counts.
  static inline int refreshes = 0;
  // Writes nothing to Requested, so the caller is left with whatever it put there beforehand.
  static EFI_STATUS EFIAPI Query(UINT8* Requested) { return static_cast<EFI_STATUS>(0x88000001); }
  static EFI_STATUS EFIAPI Refresh() {
    refreshes++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Accept(SetupEntryRecordLayout*) { return EFI_SUCCESS; }
};

TEST_F(BootManagerTest, TheBoardsSetupEntryRecordForcesSetupAndTheLostSettingsFlagIsCleared) {
  constexpr EFI_GUID kRecordGuid = {0x3EBBF3E6, 0x455B, 0x4526, {0x86, 0x45, 0xAE, 0x5D, 0xF3, 0x27, 0xFB, 0xCD}};
  constexpr EFI_GUID kCheckGuid = {0xE9B69347, 0x0A01, 0x43BE, {0x99, 0xC1, 0x85, 0xC0, 0xE1, 0x46, 0xD4, 0xE0}};
  constexpr EFI_GUID kCmosFailGuid = {0xC89DC9C7, 0x5105, 0x472C, {0xA7, 0x43, 0xB1, 0x62, 0x1E, 0x14, 0x2B, 0x41}};
  SetupEntryStandIn::refreshes = 0;
  // The record and the check below are installed by address, so they are locals of the test and
  // not of the lambda: they have to live until the boot has ended.
  SetupEntryRecordLayout record{};
  record.ForceSetup = 1;
  record.Query = SetupEntryStandIn::Query;
  record.Refresh = SetupEntryStandIn::Refresh;
  struct {
    EFI_STATUS(EFIAPI* Accept)(SetupEntryRecordLayout*);
  } check = {SetupEntryStandIn::Accept};
  // A long countdown makes the forced entry stand out: setup within the first second cannot have
  // waited for it.
  boothost::SeedTimeout(10);
  FakeLauncher launcher;
  launcher.onLaunch = [](const FakeLauncher::Launch&) { boothost::HandOff("option 1"); };
  Boot([&] {
    EFI_HANDLE a = nullptr, b = nullptr;
    PlatformServices.BootServices->InstallProtocolInterface(&a, &kRecordGuid, EFI_NATIVE_INTERFACE, &record);
    PlatformServices.BootServices->InstallProtocolInterface(&b, &kCheckGuid, EFI_NATIVE_INTERFACE, &check);
    // Two bytes with the second one set. The check at the end expects both to be zero and the size
    // to be unchanged.
    boothost::SetVariable(kCmosFailGuid, u"CMOSfailflag", kNvBsRt, {0, 1});
    boothost::SeedBootOptions({{.number = 1}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
  });
  auto setup = Events("setup.enter");
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_LT(boothost::EventMilliseconds(setup[0]) - static_cast<int64_t>(start_ / kMs), 1'000)
      << "setup came without the countdown";
  EXPECT_EQ(SetupEntryStandIn::refreshes, 1);
  EXPECT_EQ(boothost::StoredVariable(kCmosFailGuid, u"CMOSfailflag"), (std::vector<UINT8>{0, 0}));
}

// ---- the setup variables before a boot ---------------------------------------------------------

TEST_F(BootManagerTest, ShortPasswordRecordIsRebuiltAtItsFullSizeBeforeTheBoot) {
  constexpr EFI_GUID kPasswordRecordGuid = {
      0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
  std::vector<UINT8> shortRecord(40, 0);
  shortRecord[0] = 0x5A;
  // Written over the full-size record from SetUp. The marker in the first byte shows later whether
  // the old contents were carried over or the record was simply made anew.
  boothost::SetVariable(kPasswordRecordGuid, u"QAVKROSetup", kNvBsRt, shortRecord);
  FakeLauncher launcher;
  std::optional<std::vector<UINT8>> atLaunch;
  launcher.onLaunch = [&](const FakeLauncher::Launch&) {
    // Read at the launch and not after the boot, because the record has to be complete before an
    // OS takes over.
    atLaunch = boothost::StoredVariable(kPasswordRecordGuid, u"QAVKROSetup");
    boothost::HandOff("option 1");
  };
  Boot([] {
    boothost::SeedBootOptions({{.number = 1}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, U16s({1}));
  });
  // Stays empty if no option was launched, so this has to hold before the size and the bytes are
  // looked at.
  ASSERT_TRUE(atLaunch.has_value());
  ASSERT_EQ(atLaunch->size(), kPasswordRecordSize);
  std::vector<UINT8> expected(kPasswordRecordSize, 0);
  expected[0] = 0x5A;
  EXPECT_EQ(*atLaunch, expected) << "its bytes kept, zeros behind them";
}

}  // namespace
