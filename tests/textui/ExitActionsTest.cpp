// The exit actions on the running platform, answered through the text-mode confirmation boxes:
// the save walk (the orders made whole again, the active bits, the change signal, a write that
// fails), the legacy-group writer with a repeated "BootOrder", discard, exit without saving and
// the pending reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/options/CachedOrders.h"
#include "engine/base/BaseLib.h"
#include "engine/model/SetupData.h"
#include "engine/session/ExitActions.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/HandMadeModel.h"
#include "tests/support/MessageBoxTestHost.h"
#include "tests/support/TextTestHost.h"
#include "textui/TextMessageBox.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/SetupDataBuilder.h"
#include "uefi/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;
// In a cached order this value stands at a position whose option is disabled, in place of the
// option's number.
constexpr UINT16 M = 0xFFF0;  // the disabled marker of these tests
constexpr EFI_GUID kTestVarGuid = {0x5D1A7C20, 0x3B4E, 0x4F61, {0x8A, 0x92, 0x10, 0x3C, 0x44, 0x7E, 0x21, 0x09}};
// Moves the selection in a confirmation box from Yes to No. Enter alone answers Yes.
constexpr UINT16 kScanRight = 0x03;
constexpr CHAR16 kEnter = 0x0D;

// Lays the numbers out as they are stored, low byte first: {1, M} becomes 01 00 F0 FF.
Bytes U16s(std::initializer_list<uint16_t> values) {
  Bytes bytes;
  for (uint16_t v : values) bytes.insert(bytes.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return bytes;
}

// Four upper-case hex digits, as the boot option variables are named: number 26 gives "Boot001A".
std::u16string OptionName(const char* prefix, uint16_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%04X", prefix, number);
  std::string s(text);
  return std::u16string(s.begin(), s.end());
}

BootOptionRecord Option(UINT16 number, UINT32 attributes) {
  BootOptionRecord record{};
  record.Number = number;
  record.Attributes = attributes;
  return record;
}

// A variable that does not exist gives an empty result, so a comparison with Bytes() checks that
// nothing was written.
Bytes Stored(const EFI_GUID& guid, const std::u16string& name) {
  auto found = hosted::variables::Find(guid, name);
  return found ? found->data : Bytes();
}

// A signal shows up in the event log as the installation of a protocol with its GUID, so the lines
// that hold both texts are counted.
size_t SignalsOf(const EFI_GUID& guid) {
  const std::string text = hosted::GuidToString(guid);
  size_t count = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"protocol.install\"") != std::string::npos && line.find(text) != std::string::npos) ++count;
  return count;
}

// The text host's platform with a variable table of 30 records "ExitVarN" (4 bytes), the orders
// at their fixed indexes and the reset flag at index 26.
class ExitActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texthost::Start();
    msgboxhost::InstallDriverStrings();
    for (unsigned i = 0; i < 30; ++i) {
      std::string name = "ExitVar" + std::to_string(i);
      description.variables.push_back({.guid = kTestVarGuid,
                                       .name = std::u16string(name.begin(), name.end()),
                                       .attributes = 7,
                                       .flags = 0x1000,
                                       .size = 4});
    }
    // The records at these three indexes are replaced, so "ExitVarN" exists only for the other
    // numbers.
    description.variables[kVarBootOrder] = {.guid = gEfiGlobalVariableGuid, .name = u"BootOrder", .attributes = 7};
    description.variables[kVarLegacyDevOrder] = {
        .guid = gLegacyDevOrderGuid, .name = u"LegacyDevOrder", .attributes = 7};
    description.variables[kVarDriverOrder] = {.guid = gEfiGlobalVariableGuid, .name = u"DriverOrder", .attributes = 7};
    // The pending reset is kept here as a 16-bit value, which is why a recorded reset is compared
    // with U16s({1}).
    description.variables[26].varStoreId = kResetFlagVarStoreId;
    description.variables[26].size = 2;
  }
  void TearDown() override { texthost::Stop(); }

  void Install() {
    tools::SetupDataPlacement placement;
    data = tools::BuildSetupData(description, &placement);
    // The table pointer leads into data, so data must stay unchanged and alive while the platform
    // uses it.
    SetupData.VariableTable = data.data() + placement.variableTable;
  }
  // Three boot options (the third hidden when asked) with Boot#### variables, two driver options.
  void SeedOptions(const std::vector<BootOptionRecord>& boot) {
    // The option lists are handed over as pool copies, and the counts must match them.
    BootOptionList = driverboot::PoolCopy(boot);
    BootOptionCount = boot.size();
    DriverOptionList = driverboot::PoolCopy(std::vector<BootOptionRecord>{Option(7, kLoadOptionActive), Option(8, 0)});
    DriverOptionCount = 2;
    BootDisabledMarker = DriverDisabledMarker = M;
    // Six bytes for each option: four of attributes, whose low bit is the active bit, and two of
    // data. The bit starts set in storage whatever the record says, so a cleared one was cleared
    // by the save.
    for (const BootOptionRecord& r : boot)
      Seed(gEfiGlobalVariableGuid, OptionName("Boot", r.Number), {1, 0, 0, 0, 9, 9});
    Seed(gEfiGlobalVariableGuid, u"Driver0007", {1, 0, 0, 0, 9});
    Seed(gEfiGlobalVariableGuid, u"Driver0008", {0, 0, 0, 0, 9});
  }
  static void Seed(const EFI_GUID& guid, const std::u16string& name, const Bytes& value) {
    ASSERT_EQ(hosted::variables::Seed(guid, name, 7, value), EFI_SUCCESS);
  }
  // Plays the part of an edit by the user. The cache owns its buffers, so the old one is freed
  // before a new pool copy takes its place. BuildVariableCache must have run first.
  static void SetCached(UINT32 index, const Bytes& value) {
    FreePoolAndClear(&VariableCache[index].Buffer);
    VariableCache[index].Buffer = driverboot::PoolCopy(value.data(), value.size());
    VariableCache[index].Size = value.size();
  }

  tools::SetupDataDescription description;
  Bytes data;
};

// ---- the save walk -----------------------------------------------------------------------------

TEST_F(ExitActionsTest, TheSaveMakesTheCachedOrderWholeAndTheActiveBitsFollowIt) {
  // In the first case, {2, M, 1} names options 2 and 1, so the M position takes option 3. The
  // order becomes {2, 3, 1}, and option 3 is inactive because it stands where the marker was.
  constexpr UINT32 A = kLoadOptionActive, H = kLoadOptionHidden;
  struct Case {
    const char* what;
    std::vector<BootOptionRecord> options;
    Bytes storedOrder;
    Bytes cachedOrder;
    Bytes expectedOrder;
    std::vector<bool> expectedActive;  // the low bit of each option's Boot####, in list order
    size_t changeSignals;
  };
  // With option 3 hidden, {M, 1, M} gives {2, 1}: the first marker takes option 2 and the second
  // finds nothing left and is dropped. Eight times option 1 counts as one entry; options 2 and 3
  // are added behind it as inactive, and since {1, 2, 3} equals the stored order no change is
  // signalled.
  const Case cases[] = {
      {"a disabled position takes the next inactive option",
       {Option(1, A), Option(2, A), Option(3, A)},
       U16s({1, 2, 3}),
       U16s({2, M, 1}),
       U16s({2, 3, 1}),
       {true, true, false},
       1},
      {"the marker last: the third option last and inactive",
       {Option(1, A), Option(2, A), Option(3, A)},
       U16s({1, 2, 3}),
       U16s({1, 2, M}),
       U16s({1, 2, 3}),
       {true, true, false},
       0},
      {"an unchanged order sends no change signal",
       {Option(1, A), Option(2, A), Option(3, A)},
       U16s({3, 1, 2}),
       U16s({3, 1, 2}),
       U16s({3, 1, 2}),
       {true, true, true},
       0},
      {"a hidden option keeps its bit and fills no disabled position",
       {Option(1, A), Option(2, A), Option(3, A | H)},
       U16s({1, 2, 3}),
       U16s({M, 1, M}),
       U16s({2, 1}),
       {true, false, true},
       1},
      {"repeated entries count once and cannot grow the order",
       {Option(1, A), Option(2, A), Option(3, A)},
       U16s({1, 2, 3}),
       U16s({1, 1, 1, 1, 1, 1, 1, 1}),
       U16s({1, 2, 3}),
       {true, false, false},
       0},
      {"a cached order shorter than the list",
       {Option(1, A), Option(2, A), Option(3, A)},
       U16s({1, 2, 3}),
       U16s({3}),
       U16s({3, 1, 2}),
       {false, false, true},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp has already started the platform. Each case stops and starts it again so that
    // variables, cache and log lines of the case before do not count in this one.
    texthost::Stop();
    texthost::Start();
    Install();
    SeedOptions(c.options);
    Seed(gEfiGlobalVariableGuid, u"BootOrder", c.storedOrder);
    Seed(gEfiGlobalVariableGuid, u"DriverOrder", U16s({7, 8}));
    // The cache is read from storage, so the variables are seeded before it is built, and the
    // edited order is put in afterwards.
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    SetCached(kVarBootOrder, c.cachedOrder);
    const size_t before = SignalsOf(gBootOrderChangedSignalGuid);

    EXPECT_EQ(SaveAllSetupVariables(), EFI_SUCCESS);
    EXPECT_EQ(Stored(gEfiGlobalVariableGuid, u"BootOrder"), c.expectedOrder);
    for (size_t i = 0; i < c.options.size(); ++i) {
      Bytes option = Stored(gEfiGlobalVariableGuid, OptionName("Boot", c.options[i].Number));
      ASSERT_EQ(option.size(), 6u);
      // The low bit of the first byte is the active bit; the length and the data byte checked
      // around it show that the save changed the attributes and left the rest of the option alone.
      EXPECT_EQ((option[0] & 1) != 0, c.expectedActive[i]) << "option " << i;
      EXPECT_EQ(option[4], 9) << "the option's data stays";
    }
    EXPECT_EQ(SignalsOf(gBootOrderChangedSignalGuid) - before, c.changeSignals);
    EXPECT_EQ(SignalsOf(gAfterSaveSignalGuid), 1u);
    // Both driver options are already in the order, so it comes through the same walk unchanged.
    EXPECT_EQ(Stored(gEfiGlobalVariableGuid, u"DriverOrder"), U16s({7, 8}));
  }
}

TEST_F(ExitActionsTest, AFailedWriteIsReportedAndTheWalkGoesOn) {
  Install();
  SeedOptions({Option(1, kLoadOptionActive)});
  Seed(gEfiGlobalVariableGuid, u"BootOrder", U16s({1}));
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  // Two neighbouring variables are changed and the write of the first one fails, so the second
  // shows whether the walk went on behind the failure.
  SetCached(20, {0xA1, 0xA2, 0xA3, 0xA4});
  SetCached(21, {0xB1, 0xB2, 0xB3, 0xB4});
  ResetPendingFlag = TRUE;
  // Applies to one write of the named variable, which is why the second save below gets through.
  hosted::variables::FailNextSet(EFI_DEVICE_ERROR, u"ExitVar20");

  EXPECT_EQ(SaveAllSetupVariables(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Stored(kTestVarGuid, u"ExitVar20"), Bytes());
  EXPECT_EQ(Stored(kTestVarGuid, u"ExitVar21"), Bytes({0xB1, 0xB2, 0xB3, 0xB4}));
  EXPECT_EQ(Stored(kTestVarGuid, u"ExitVar26"), U16s({1})) << "the pending reset is recorded";
  // The signal after the save is sent although one of the writes failed.
  EXPECT_EQ(SignalsOf(gAfterSaveSignalGuid), 1u);
  // The cache keeps the value that did not reach storage; a second save writes it.
  EXPECT_EQ(SaveAllSetupVariables(), EFI_SUCCESS);
  EXPECT_EQ(Stored(kTestVarGuid, u"ExitVar20"), Bytes({0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(ExitActionsTest, ASaveWithAFailedWriteIsNoSaveAndArmsNoReset) {
  enum class Action { Save, SaveAndReset };
  struct Case {
    const char* what;
    Action action;
    bool failWrite;
    bool saved;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"a whole save", Action::Save, false, true, EFI_SUCCESS},
      {"a failed write", Action::Save, true, false, EFI_DEVICE_ERROR},
      {"save and reset, whole", Action::SaveAndReset, false, true, EFI_SUCCESS},
      {"save and reset with a failed write", Action::SaveAndReset, true, false, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    texthost::Stop();
    texthost::Start();
    msgboxhost::InstallDriverStrings();
    Install();
    SeedOptions({Option(1, kLoadOptionActive)});
    Seed(gEfiGlobalVariableGuid, u"BootOrder", U16s({1}));
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    // An edit that differs from storage, so the save has a write to do for this variable and the
    // injected failure has something to hit.
    SetCached(20, {7, 7, 7, 7});
    // Both flags are globals and are cleared for each case, so that one found set below was set by
    // the action under test.
    ResetPendingFlag = FALSE;
    SaveResetRequested = FALSE;
    if (c.failWrite) hosted::variables::FailNextSet(EFI_DEVICE_ERROR, u"ExitVar20");
    // Starts with a value that no case expects, so an action that left the status unwritten would
    // be noticed.
    EFI_STATUS status = EFI_ABORTED;
    // The answer is queued before the call, because the box reads its key inside the action and
    // the test gets control back only when the action is over.
    texthost::PressChar(kEnter);  // Yes
    const BOOLEAN saved = c.action == Action::Save ? SaveChanges(&ConfirmationTable[kConfirmSaveSetupValues], &status)
                                                   : SaveAndReset(&status);
    EXPECT_EQ(saved != 0, c.saved);
    EXPECT_EQ(status, c.status) << "the walk's status is kept";
    // Both conditions count: a plain save arms nothing, and a save and reset with a failed write
    // must not restart the machine on settings that were not stored.
    const bool armed = c.action == Action::SaveAndReset && c.saved;
    EXPECT_EQ(SaveResetRequested != 0, armed);
    EXPECT_EQ(ResetPendingFlag != 0, armed);
    EXPECT_EQ(Stored(kTestVarGuid, u"ExitVar20"), c.failWrite ? Bytes() : Bytes({7, 7, 7, 7}));
  }
}

TEST_F(ExitActionsTest, LegacyGroupsAreWrittenOnceInBootOrderWhateverItRepeats) {
  Install();
  // Two legacy options (BBS node first) over two groups of the cached image.
  const Bytes bbsPath = {5, 1, 8, 0, 2, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  // Builds an option of the legacy kind: its offset says where its group starts in the cached
  // image, and the device list and its count must agree.
  auto legacy = [&](UINT16 number, UINT64 offset, std::vector<UINT16> devices) {
    BootOptionRecord r = Option(number, kLoadOptionActive);
    r.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(driverboot::PoolCopy(bbsPath.data(), bbsPath.size()));
    r.LegacyOrderOffset = offset;
    std::vector<LegacyDeviceEntry> entries;
    for (UINT16 d : devices) entries.push_back({d, {}});
    r.LegacyDeviceCount = static_cast<UINT16>(devices.size());
    r.LegacyDevices = driverboot::PoolCopy(entries);
    return r;
  };
  // The offsets follow from the group sizes. Option 1's group is 6 bytes of header and two 16-bit
  // devices, 10 bytes in all, so option 2's group starts at 10.
  SeedOptions({legacy(1, 0, {3, 4}), legacy(2, 10, {5})});
  Bytes image = {2, 0, 0, 0, 6, 0};
  // The first group lists device 4 and a marker. Option 1 owns devices 3 and 4, so the marker can
  // only stand for device 3.
  for (uint8_t b : U16s({4, M})) image.push_back(b);
  for (uint8_t b : Bytes{5, 0, 0, 0, 4, 0}) image.push_back(b);
  for (uint8_t b : U16s({5})) image.push_back(b);
  // Both options appear three times, yet each group may be written once, in the order in which its
  // option first appears.
  Seed(gEfiGlobalVariableGuid, u"BootOrder", U16s({2, 1, 2, 1, 2, 1}));
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  SetCached(kVarLegacyDevOrder, image);

  EXPECT_EQ(SaveLegacyDevOrder(&VariableCache[kVarLegacyDevOrder]), EFI_SUCCESS);
  // Group of option 2 first, then option 1's with device 3 (not listed) marked disabled.
  Bytes expected = {5, 0, 0, 0, 4, 0, 5, 0, 2, 0, 0, 0, 6, 0, 4, 0, 0x03, 0xFF};
  EXPECT_EQ(Stored(gLegacyDevOrderGuid, u"LegacyDevOrder"), expected);
  Bytes cached(VariableCache[kVarLegacyDevOrder].Buffer,
               VariableCache[kVarLegacyDevOrder].Buffer + VariableCache[kVarLegacyDevOrder].Size);
  Bytes expectedCache = expected;
  // Bytes 16 and 17 are the last device slot: 8 bytes of option 2's group, 6 of header and 2 for
  // device 4. Storage keeps the disabled device's number with 0xFF in the high byte, while the
  // cache holds M there.
  expectedCache[16] = static_cast<uint8_t>(M);
  expectedCache[17] = static_cast<uint8_t>(M >> 8);
  EXPECT_EQ(cached, expectedCache) << "the cache keeps the marker";
  // The offsets must follow the groups to their new places. Option 2's group now comes first and
  // is 8 bytes long, so option 1's starts at 8.
  EXPECT_EQ(BootOptionList[1].LegacyOrderOffset, 0u);
  EXPECT_EQ(BootOptionList[0].LegacyOrderOffset, 8u);
}

TEST_F(ExitActionsTest, DiscardPutsTheLanguageOfSetupEntryBack) {
  Install();
  SeedOptions({Option(1, kLoadOptionActive)});
  const Bytes entry = {'e', 'n', '-', 'U', 'S', 0};
  const Bytes chosen = {'d', 'e', '-', 'D', 'E', 0};
  Seed(kTestVarGuid, u"ExitVar1", chosen);  // stored at once when the user chose it
  Seed(kTestVarGuid, u"ExitVar20", {1, 2, 3, 4});
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  // As many entries as the variable table has records. Only the language entry is filled, so the
  // other variables cannot get their values back from this snapshot.
  EntrySnapshot = AllocateVariableSet(30);
  ASSERT_NE(EntrySnapshot, nullptr);
  EntrySnapshot[kVarPlatformLang].Buffer = driverboot::PoolCopy(entry.data(), entry.size());
  EntrySnapshot[kVarPlatformLang].Size = entry.size();
  // This edit exists in the cache alone, so discarding it means reading {1, 2, 3, 4} from storage
  // again. The language went to storage when it was chosen and has to be written back from the
  // snapshot.
  SetCached(20, {9, 9, 9, 9});
  ResetPendingFlag = TRUE;

  // With FALSE no confirmation is asked for, so no key is queued.
  EXPECT_EQ(DiscardChanges(FALSE), EFI_SUCCESS);
  EXPECT_EQ(Stored(kTestVarGuid, u"ExitVar1"), entry);
  EXPECT_EQ(Bytes(VariableCache[1].Buffer, VariableCache[1].Buffer + VariableCache[1].Size), entry);
  EXPECT_EQ(Bytes(VariableCache[20].Buffer, VariableCache[20].Buffer + VariableCache[20].Size), Bytes({1, 2, 3, 4}));
  EXPECT_FALSE(ResetPendingFlag) << "no save asked for a reset";
  EXPECT_EQ(SignalsOf(gAfterDiscardChangesSignalGuid), 1u);
}

// ---- the confirming actions --------------------------------------------------------------------

TEST_F(ExitActionsTest, ConfirmationsDecideAndTheResetStaysPendingOnlyAfterASaveAndReset) {
  struct Case {
    const char* what;
    bool saveAndResetFirst;
    bool answerYes;
    bool expectedResult;
    bool expectedPending;
    bool expectedDiscarded;
  };
  const Case cases[] = {
      {"exit after a save and reset keeps the reset", true, true, true, true, true},
      {"exit without one clears the reset", false, true, true, false, true},
      {"No leaves everything", false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    texthost::Stop();
    texthost::Start();
    msgboxhost::InstallDriverStrings();
    Install();
    SeedOptions({Option(1, kLoadOptionActive)});
    Seed(gEfiGlobalVariableGuid, u"BootOrder", U16s({1}));
    Seed(kTestVarGuid, u"ExitVar20", {1, 1, 1, 1});
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    if (c.saveAndResetFirst) {
      texthost::PressChar(kEnter);
      ASSERT_TRUE(SaveAndReset());
      EXPECT_TRUE(SaveResetRequested);
    }
    // Set in each case, so that the second one proves that the flag is cleared and not merely that
    // it was never set.
    ResetPendingFlag = TRUE;
    SetCached(20, {2, 2, 2, 2});
    // Right moves to No, and the Enter below confirms whichever button is selected.
    if (!c.answerYes) texthost::PressScan(kScanRight);
    texthost::PressChar(kEnter);
    EXPECT_EQ(ExitWithoutSaving(), c.expectedResult);
    EXPECT_EQ(ResetPendingFlag != 0, c.expectedPending);
    // After Yes the request of the earlier save and reset must be used up, whether or not the
    // reset itself stays pending.
    EXPECT_FALSE(SaveResetRequested && c.answerYes);
    const Bytes cached(VariableCache[20].Buffer, VariableCache[20].Buffer + VariableCache[20].Size);
    EXPECT_EQ(cached, c.expectedDiscarded ? Bytes({1, 1, 1, 1}) : Bytes({2, 2, 2, 2}));
    EXPECT_EQ(Stored(kTestVarGuid, u"ExitVar20"), Bytes({1, 1, 1, 1})) << "nothing was saved";
  }
}

TEST_F(ExitActionsTest, ARefusedSaveWritesNothingAndDiscardAnswersWithTheButton) {
  Install();
  SeedOptions({Option(1, kLoadOptionActive)});
  Seed(gEfiGlobalVariableGuid, u"BootOrder", U16s({1}));
  ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  SetCached(20, {5, 5, 5, 5});
  texthost::PressScan(kScanRight);
  texthost::PressChar(kEnter);
  EXPECT_FALSE(SaveChanges(&ConfirmationTable[kConfirmSaveSetupValues]));
  EXPECT_EQ(Stored(kTestVarGuid, u"ExitVar20"), Bytes());
  // The signal before a save must not be sent until the question has been answered with Yes.
  EXPECT_EQ(SignalsOf(gBeforeSaveSignalGuid), 0u);

  texthost::PressScan(kScanRight);
  texthost::PressChar(kEnter);
  // The return value here is the index of the button chosen, 1 for No, and not a status code.
  EXPECT_EQ(DiscardChanges(TRUE), 1u) << "No";
  EXPECT_EQ(VariableCache[20].Buffer[0], 5);

  texthost::PressChar(kEnter);
  EFI_STATUS status = EFI_ABORTED;
  // The two refusals left the edit in the cache, so this save still has {5, 5, 5, 5} to write.
  EXPECT_TRUE(SaveChanges(&ConfirmationTable[kConfirmSaveSetupValues], &status));
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(Stored(kTestVarGuid, u"ExitVar20"), Bytes({5, 5, 5, 5}));
  EXPECT_EQ(SignalsOf(gBeforeSaveSignalGuid), 1u);
}

}  // namespace

namespace {

// ---- load defaults -----------------------------------------------------------------------------

constexpr EFI_GUID kDefaultsVarGuid = {0x5D1A7C20, 0x3B4E, 0x4F61, {0x8A, 0x92, 0x10, 0x3C, 0x44, 0x7E, 0x21, 0x0A}};

// A page of checkboxes over engine-stored variables made by hand, the cache from storage and a
// defaults set of their own.
class LoadDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texthost::Start();
    msgboxhost::InstallDriverStrings();
  }
  void TearDown() override {
    // Undoes SetUp and Build in reverse: the model goes while the platform is still running.
    model.reset();
    texthost::Stop();
  }
  // Variables 0..4 of 4 bytes each, stored as {1, 1, 1, 1}; one checkbox per (variable, offset).
  void Build(const std::vector<std::pair<UINT32, UINT16>>& boxes) {
    tools::IfrBuilder ifr;
    // Offsets are kept instead of pointers because the builder's buffer may move as it grows. They
    // are turned into addresses once all the opcodes are in ops, which has to live as long as the
    // model that points into it.
    std::vector<size_t> at;
    EFI_QUESTION_ID id = 0x400;
    for (const auto& box : boxes) {
      at.push_back(ifr.Offset());
      ifr.Checkbox({.prompt = 1, .help = 2, .questionId = id++, .varStoreId = 1, .varStoreInfo = box.second}, 0);
    }
    ops = ifr.Ops();
    model = std::make_unique<handmade::Model>();
    // The names end in one digit, DefVar0 to DefVar4, and the index in the table is the number
    // that the boxes and Default use.
    for (unsigned i = 0; i < 5; ++i) {
      std::u16string name = u"DefVar" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      model->AddVariable(kDefaultsVarGuid, name.c_str(), 0x1000, handmade::kDefaultHandle, 1, 4);
      ASSERT_EQ(hosted::variables::Seed(kDefaultsVarGuid, name, 7, Bytes{1, 1, 1, 1}), EFI_SUCCESS);
    }
    const UINT32 page = model->AddPage(handmade::kDefaultHandle);
    for (size_t i = 0; i < boxes.size(); ++i)
      model->AddControl(page, kControlCheckbox, ops.data() + at[i], nullptr, boxes[i].first);
    model->Install();
    // Built after the variables are stored and the model is installed, so the cache starts with
    // {1, 1, 1, 1} for each.
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    defaults = AllocateVariableSet(5);
    ASSERT_NE(defaults, nullptr);
  }
  void Default(UINT32 index, const Bytes& value) {
    // The value may be shorter than the variable, which is how a test makes a default image that
    // does not reach a question's offset.
    defaults[index].Buffer = driverboot::PoolCopy(value.data(), value.size());
    defaults[index].Size = value.size();
  }
  static Bytes Cached(UINT32 index) {
    const VariableCacheEntry& e = VariableCache[index];
    return Bytes(e.Buffer, e.Buffer + e.Size);
  }

  tools::Bytes ops;
  std::unique_ptr<handmade::Model> model;
  VariableCacheEntry* defaults = nullptr;
};

TEST_F(LoadDefaultsTest, EachQuestionTakesItsDefaultBytesAndTheExemptVariablesStay) {
  // Variable 0 at offsets 0 and 2; variable 3 (the user-defaults snapshot) never; variable 4 with
  // a default image too short for its offset.
  Build({{0, 0}, {0, 2}, {kVarUserDefaults, 0}, {4, 3}});
  // Two one-byte questions sit at offsets 0 and 2, so 7 and 9 are taken and the bytes at 1 and 3
  // stay: {1, 1, 1, 1} becomes {7, 1, 9, 1}.
  Default(0, {7, 8, 9, 10});
  Default(kVarUserDefaults, {5, 5, 5, 5});
  // Two bytes of default for a question at offset 3: there is no byte to take, so the variable
  // must keep its value.
  Default(4, {6, 6});
  ResetPendingFlag = FALSE;

  // The refusal comes first, while the cache still holds its stored values, so that a change made
  // in spite of No would be visible.
  texthost::PressScan(kScanRight);  // No
  texthost::PressChar(kEnter);
  LoadDefaults(defaults, &ConfirmationTable[kConfirmLoadOptimizedDefaults]);
  EXPECT_EQ(Cached(0), Bytes({1, 1, 1, 1})) << "refused: nothing changes";
  EXPECT_FALSE(ResetPendingFlag);
  EXPECT_EQ(SignalsOf(gAfterLoadDefaultsSignalGuid), 0u);

  texthost::PressChar(kEnter);  // Yes
  LoadDefaults(defaults, &ConfirmationTable[kConfirmLoadOptimizedDefaults]);
  EXPECT_EQ(Cached(0), Bytes({7, 1, 9, 1})) << "only the questions' own bytes";
  EXPECT_EQ(Cached(kVarUserDefaults), Bytes({1, 1, 1, 1}));
  EXPECT_EQ(Cached(4), Bytes({1, 1, 1, 1}));
  EXPECT_TRUE(ResetPendingFlag) << "the machine is reset when setup ends";
  EXPECT_EQ(SignalsOf(gAfterLoadDefaultsSignalGuid), 1u);
  EXPECT_EQ(Stored(kDefaultsVarGuid, u"DefVar0"), Bytes({1, 1, 1, 1})) << "the cache only, until a save";
  // The set belongs to the test and not to LoadDefaults, so it is freed here while the platform is
  // still running.
  FreeVariableSet(&defaults);
}

}  // namespace
