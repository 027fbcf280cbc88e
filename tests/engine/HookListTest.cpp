// The hook list: every hook point with its chain in order, the default only for an absent id,
// empty chains, the password OR, and key records that no member can change for the others.
#include "driver/HookMembers.h"
#include "engine/hooks/HookList.h"
#include "tests/support/DriverBoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Pins down the hook table and the functions that run its chains. The first tests compare the real
// HookList, point by point, with a written-out copy of ids, forms and member names. The runner
// tests aim HookTableInUse at small tables of their own, whose members log calls in globals, and
// check order, results and when a default runs. The last test sends harmless input through the
// real chains. HookTableInUse is shared state: a test must set it, or have the booted driver set
// it, before it calls a hook.
struct ExpectedHook {
  UINT32 id;
  HookForm form;
  std::vector<std::string> members;
};

// Rows stand in ascending id order without gaps, because the test derives each id from the row
// index: row 0 is 0xFFFF0001 and the 39th row, HOOK_SPARE_27, is 0xFFFF0027. A new hook point has
// to go in at the place its id demands.
const ExpectedHook kExpected[] = {
    {HOOK_DRAW_POST_SCREEN,
     HookFormPlain,
     {"DrawQuietBootLogo", "HidePressKeyPrompt", "RunPendingResetRequest", "DrawLargeScreenPrompt",
      "SignalConsoleReadyGroup", "HideLargeScreenPrompt"}},
    {HOOK_POST_PASSWORD_CHECK, HookFormPlain, {"CheckUserPasswordHook", "RegisterDiskSecurityNotify"}},
    {HOOK_BEFORE_SETUP_ENTRY,
     HookFormPlain,
     {"PromptSetupPassword", "AddDriveNamesToBootOptions", "CallSetupEntryProtocol"}},
    {HOOK_PROCEED_TO_BOOT, HookFormPlain, {}},
    {HOOK_DRIVER_START, HookFormPlain, {"ResetPostAreaAndConsumeOsIndications", "InstallPostKeyProtocol"}},
    {HOOK_BOOT_FLOW_START, HookFormPlain, {}},
    {HOOK_KEY_TO_ACTION, HookFormKey, {"MapKeyToAction"}},
    {HOOK_POLL_POST_KEYS, HookFormTwoArgs, {"PollPostKeys", "CallPostKeyProtocol"}},
    {HOOK_BEFORE_LEGACY_BOOT, HookFormPlain, {"SelectBootDisplayMode", "WipeLegacyRsdpCopy"}},
    {HOOK_AFTER_LEGACY_BOOT, HookFormPlain, {"RetryLegacyGroupBoot"}},
    {HOOK_BEFORE_UEFI_BOOT,
     HookFormPlain,
     {"CancelBootTimeoutTimer", "SelectBootDisplayMode", "PlaceLegacyTables", "CallBootNotifyProtocolStart",
      "BootOsLoaderFromFixedDisk"}},
    {HOOK_AFTER_UEFI_BOOT, HookFormPlain, {"CallBootNotifyProtocolEnd"}},
    {HOOK_AFTER_SAVE, HookFormPlain, {"CountSettingUpdates"}},
    {HOOK_AFTER_LOAD_DEFAULTS, HookFormPlain, {"ComputeKeyStatus", "SetTpmItemsOnLoadDefaults"}},
    {HOOK_TIMEOUT_TICK, HookFormPlain, {}},
    {HOOK_SPARE_10, HookFormArg, {"ReturnSuccess"}},
    {HOOK_SPARE_11, HookFormArg, {"ReturnSuccess"}},
    {HOOK_SPARE_12, HookFormArg, {"ReturnSuccess"}},
    {HOOK_SPARE_13, HookFormArg, {"ReturnSuccess"}},
    {HOOK_ENCODE_PASSWORD, HookFormTwoArgs, {"DefaultEncodePassword"}},
    {HOOK_GET_COLOR_SCHEME, HookFormColors, {"GetColorScheme"}},
    {HOOK_INPUT_REJECTED, HookFormPlain, {}},
    {HOOK_AFTER_RESTORE_USER_DEFAULTS, HookFormPlain, {}},
    {HOOK_AFTER_LOAD_DEFAULT_ORDERS, HookFormPlain, {}},
    {HOOK_AFTER_DISCARD_CHANGES, HookFormPlain, {"ComputeKeyStatus"}},
    {HOOK_AFTER_VALUE_CHANGE, HookFormPlain, {}},
    {HOOK_BOOT_POPUP_MENU, HookFormPlain, {"ShowBbsPopupMenu"}},
    {HOOK_BOOT_MENU_CHOICE, HookFormPlain, {"BootMenuChoiceHook"}},
    {HOOK_LOAD_DEFAULTS, HookFormTwoArgs, {"LoadDefaultsFromHook"}},
    {HOOK_BEFORE_SETUP_RESET, HookFormPlain, {"ClearCmosFlag84Bit1", "SendAtaSspDisable"}},
    {HOOK_CLICK_TO_ACTION, HookFormClick, {"MapClickToAction"}},
    {HOOK_BOOT_MENU_ITEM, HookFormPlain, {}},
    {HOOK_POST_SCREEN_READY, HookFormPlain, {}},
    {HOOK_PREPARE_SETUP_PAGES, HookFormPlain, {"ApplyPageVisibilityRules", "InstallDateTimeControlHandlers"}},
    {HOOK_AFTER_LOGO, HookFormPlain, {"SignalConsoleReadyGroup"}},
    {HOOK_SPARE_24, HookFormTwoArgs, {}},
    {HOOK_LEAVE_QUIET_BOOT, HookFormPlain, {}},
    {HOOK_SETUP_START, HookFormPlain, {"ReadCsmStateOnSetupStart", "InstallSetupUtilityProtocol"}},
    {HOOK_SPARE_27, HookFormPlain, {}},
};

TEST(HookListTest, EveryHookPointHasItsChainInOrder) {
  // Fatal on a mismatch, since the loop below indexes kExpected with HookList's count.
  ASSERT_EQ(HookList.Count, std::size(kExpected));
  for (UINTN i = 0; i < HookList.Count; i++) {
    const HookPoint& point = HookList.Points[i];
    const ExpectedHook& expected = kExpected[i];
    SCOPED_TRACE(point.Name);
    EXPECT_EQ(point.Id, expected.id);
    EXPECT_EQ(point.Id, 0xFFFF0001u + i);  // every id, ascending, none missing
    EXPECT_EQ(point.Form, expected.form);
    std::vector<std::string> names;
    for (UINTN m = 0; m < point.MemberCount; m++) {
      names.push_back(point.Members[m].Name);
      // Plain is read whatever the point's form is; the check relies on the function pointers of
      // all forms sharing their storage.
      EXPECT_NE(point.Members[m].Function.Plain, nullptr);
    }
    EXPECT_EQ(names, expected.members);
  }
}

TEST(HookListTest, LastHookHasNoMembers) {
  HookTableInUse = &HookList;  // as the driver's start puts it in use
  const HookPoint* last = FindHookChain(HOOK_SPARE_27);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last, &HookList.Points[HookList.Count - 1]);
  // An empty chain is still found. A caller tells "present without members" from "absent" by the
  // null pointer, and only the latter runs a default.
  EXPECT_EQ(last->MemberCount, 0u);
  // One below the first id and, on the next line, one above the last: both ends of the search.
  EXPECT_EQ(FindHookChain(0xFFFF0000), nullptr);
  EXPECT_EQ(FindHookChain(0xFFFF0028), nullptr);
}

// ---- runners over tables of the tests' own -----------------------------------------------------

int gDefaultCalls;
// Log of member calls with their arguments, in the order they ran.
std::vector<std::string> gCalls;
UINTN gLastFirst, gLastSecond;

UINTN EFIAPI CountingDefault() {
  gDefaultCalls++;
  return 0;
}
// Returns something other than its argument, so that a result of 42 for 41 shows that the default
// ran and that its value was handed back.
UINTN EFIAPI ArgDefault(UINTN Argument) {
  gDefaultCalls++;
  return Argument + 1;
}
UINTN EFIAPI TwoArgsDefault(UINTN First, UINTN Second) {
  gDefaultCalls++;
  gLastFirst = First;
  gLastSecond = Second;
  return 0;
}

// Boots the driver for each case and clears the call records. Without a call to Use, a test runs
// against the table that the driver's start put in place.
class HookRunnerTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    gDefaultCalls = 0;
    gCalls.clear();
  }
  // Only the pointers are kept: table_ lives as long as the fixture, but the points and members
  // belong to the test and must stay in scope while hooks are called.
  void Use(const HookPoint* points, UINTN count) {
    table_ = {points, count};
    HookTableInUse = &table_;
  }
  HookTable table_{};
};

TEST_F(HookRunnerTest, AbsentIdRunsTheDefaultOnce) {
  // Lies above the last id, 0xFFFF0027, so no table row can answer to it.
  constexpr UINT32 kAbsent = 0xFFFF0099;
  CallHookChain(kAbsent, CountingDefault);
  EXPECT_EQ(gDefaultCalls, 1);
  EXPECT_EQ(CallHookChainWithArg(kAbsent, ArgDefault, 41), 42u);
  EXPECT_EQ(gDefaultCalls, 2);
  CallHookChainWithTwoArgs(kAbsent, TwoArgsDefault, 7, 9);
  EXPECT_EQ(gDefaultCalls, 3);
  EXPECT_EQ(gLastFirst, 7u);
  EXPECT_EQ(gLastSecond, 9u);
  CallHookChain(kAbsent, nullptr);  // no default: nothing
  EXPECT_EQ(CallHookChainWithArg(kAbsent, nullptr, 41), 0u);
}

// Covers empty chains and calls made with the wrong form. HOOK_DRAW_POST_SCREEN has six plain
// members, yet calling it with one argument runs neither them nor the default and gives 0.
TEST_F(HookRunnerTest, PresentIdNeverRunsTheDefault) {
  struct Case {
    UINT32 id;
  } cases[] = {{HOOK_PROCEED_TO_BOOT}, {HOOK_SPARE_24}, {HOOK_SPARE_27}, {HOOK_DRAW_POST_SCREEN}};
  for (const Case& c : cases) {
    CallHookChain(c.id, CountingDefault);
    CallHookChainWithTwoArgs(c.id, TwoArgsDefault, 1, 2);
    // An empty chain, or one of another form, gives 0.
    EXPECT_EQ(CallHookChainWithArg(c.id, ArgDefault, 5), 0u) << std::hex << c.id;
  }
  EXPECT_EQ(gDefaultCalls, 0);
}

UINTN EFIAPI ArgFirst(UINTN Argument) {
  gCalls.push_back("first " + std::to_string(Argument));
  return 100;
}
UINTN EFIAPI ArgSecond(UINTN Argument) {
  gCalls.push_back("second " + std::to_string(Argument));
  return 200;
}

// Both members get the caller's 3, not the result of the one before, and the later 200 replaces
// the 100.
TEST_F(HookRunnerTest, ArgChainRunsInOrderAndGivesTheLastResult) {
  const HookMember members[] = {{"ArgFirst", {.Arg = ArgFirst}}, {"ArgSecond", {.Arg = ArgSecond}}};
  const HookPoint points[] = {{HOOK_SPARE_10, "HOOK_SPARE_10", HookFormArg, members, 2}};
  Use(points, 1);
  EXPECT_EQ(CallHookChainWithArg(HOOK_SPARE_10, ArgDefault, 3), 200u);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"first 3", "second 3"}));
  EXPECT_EQ(gDefaultCalls, 0);
}

UINTN EFIAPI Returns0x100() { return 0x100; }  // low byte 0
UINTN EFIAPI Returns1() { return 1; }
// Has a bit set above the low byte too; only the 2 may count.
UINTN EFIAPI Returns2() { return 0x202; }
UINTN EFIAPI Returns0() { return 0; }

// Unlike the argument chain, the last result does not win: {1, 0} still gives 1. In the last case
// 0x100, 1 and 0x202 give low bytes 0, 1 and 2, which OR to 3.
TEST_F(HookRunnerTest, PostPasswordCheckOrsTheLowBytes) {
  struct Case {
    std::vector<HOOK_PLAIN_FUNCTION> members;
    UINT8 expected;
  } cases[] = {
      {{}, 0},
      {{Returns0, Returns0}, 0},
      {{Returns0x100}, 0},
      {{Returns0, Returns1}, 1},
      {{Returns1, Returns0}, 1},
      {{Returns0x100, Returns1, Returns2}, 3},
  };
  for (const Case& c : cases) {
    std::vector<HookMember> members;
    for (HOOK_PLAIN_FUNCTION f : c.members) members.push_back({"member", {.Plain = f}});
    const HookPoint points[] = {
        {HOOK_POST_PASSWORD_CHECK, "HOOK_POST_PASSWORD_CHECK", HookFormPlain, members.data(), members.size()}};
    // Has to be repeated for each case, because points and members are rebuilt in every pass of
    // the loop.
    Use(points, 1);
    EXPECT_EQ(HookPostPasswordCheck(nullptr), c.expected) << c.members.size() << " members";
  }
}

// One slot for each member of the key chain below, filled in call order.
KeyEventRecord gSeen[3];
int gKeyCalls;

// Notes the record as it arrived and then overwrites fields of it, to see whether the damage
// reaches anyone else.
UINT32 EFIAPI KeyVandal(KeyEventRecord* Key) {
  gSeen[gKeyCalls++] = *Key;
  Key->ScanCode = 0xFFFF;
  Key->UnicodeChar = u'!';
  std::memset(Key->Reserved, 0xEE, sizeof(Key->Reserved));
  return 13;
}
UINT32 EFIAPI KeyWatcher(KeyEventRecord* Key) {
  gSeen[gKeyCalls++] = *Key;
  return 9;
}

TEST_F(HookRunnerTest, KeyMembersCannotChangeTheRecordForOthers) {
  // A vandal runs both before and after the watcher, so each later member would see the damage if
  // the chain passed one shared record along.
  const HookMember members[] = {
      {"KeyVandal", {.Key = KeyVandal}}, {"KeyWatcher", {.Key = KeyWatcher}}, {"KeyVandal", {.Key = KeyVandal}}};
  const HookPoint points[] = {{HOOK_KEY_TO_ACTION, "HOOK_KEY_TO_ACTION", HookFormKey, members, 3}};
  Use(points, 1);
  // Indexes gSeen and is not cleared by SetUp, so it must start at 0 here.
  gKeyCalls = 0;
  KeyEventRecord key{};
  key.ScanCode = 0x17;
  key.UnicodeChar = u'a';
  key.KeyShiftState = 0x80000002;
  key.KeyToggleState = 0x40;
  // A mark in the reserved bytes shows that the copies cover the whole record and not just the
  // named fields.
  key.Reserved[10] = 0x5A;
  const KeyEventRecord original = key;

  EXPECT_EQ(HookKeyToAction(&key), 13u);  // the last member's result
  ASSERT_EQ(gKeyCalls, 3);
  EXPECT_EQ(std::memcmp(&key, &original, sizeof(key)), 0);
  for (const KeyEventRecord& seen : gSeen) EXPECT_EQ(std::memcmp(&seen, &original, sizeof(seen)), 0);
}

// Gives back the first four bytes of the click data, which proves that the caller's pointer
// arrived.
UINT32 EFIAPI ClickEcho(const VOID* Click) { return *static_cast<const UINT32*>(Click); }
UINT8* gColorOutputs[kColorSchemeOutputs];
// Writes a value that depends on the position, 0x1D for index 13, and notes each pointer so that
// the test can see what was passed.
UINTN EFIAPI ColorsWriter(UINT8* const* Outputs) {
  for (UINTN i = 0; i < kColorSchemeOutputs; i++) {
    gColorOutputs[i] = Outputs[i];
    if (Outputs[i] != nullptr) *Outputs[i] = static_cast<UINT8>(0x10 + i);
  }
  return 77;
}

TEST_F(HookRunnerTest, ClickAndColourMembersGetTheCallersData) {
  const HookMember click[] = {{"ClickEcho", {.Click = ClickEcho}}};
  const HookMember colors[] = {{"ColorsWriter", {.Colors = ColorsWriter}}};
  const HookPoint points[] = {{HOOK_GET_COLOR_SCHEME, "HOOK_GET_COLOR_SCHEME", HookFormColors, colors, 1},
                              {HOOK_CLICK_TO_ACTION, "HOOK_CLICK_TO_ACTION", HookFormClick, click, 1}};
  Use(points, 2);
  UINT32 clickRecord = 21;
  EXPECT_EQ(HookClickToAction(&clickRecord), 21u);

  UINT8 fourteenth = 0, fifteenth = 0;
  UINT8* outputs[kColorSchemeOutputs] = {};
  outputs[13] = &fourteenth;
  outputs[14] = &fifteenth;
  EXPECT_EQ(HookGetColorScheme(outputs), 77u);
  EXPECT_EQ(fourteenth, 0x10 + 13);
  EXPECT_EQ(fifteenth, 0x10 + 14);
  // An output the caller left out reaches the member as null, so each member has to check before
  // it writes.
  EXPECT_EQ(gColorOutputs[0], nullptr);
}

TEST(HookListPlaceholders, RealChainsGiveNeutralResults) {
  // Needed because this test does not use the fixture that boots the driver.
  HookTableInUse = &HookList;  // as the driver's start puts it in use
  KeyEventRecord key{};
  key.ScanCode = 0x0B;                   // F1: not in the key map
  EXPECT_EQ(HookKeyToAction(&key), 0u);  // no action
  EXPECT_EQ(HookKeyToAction(nullptr), 0u);
  EXPECT_EQ(HookPostPasswordCheck(nullptr), 0);
  // With no default given and the id present, the 0 comes from the chain's own member and not from
  // the fallback.
  EXPECT_EQ(CallHookChainWithArg(HOOK_SPARE_12, nullptr, 99), 0u);  // ReturnSuccess
  UINT8 colour = 0xAB;
  UINT8* outputs[kColorSchemeOutputs] = {&colour};
  EXPECT_EQ(HookGetColorScheme(outputs), 0u);
}

}  // namespace
