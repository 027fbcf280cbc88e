// The setup-side board hooks on the demo machine, through the setup-start hook and the save walk:
// the CSM setting at the first save of a session, the default orders dropped when the CSM leaves
// the secure-boot choice, the old VGA flag deleted, and one count per save.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "boot/SetupBoardHooks.h"
#include "engine/DefaultsSets.h"
#include "engine/ExitActions.h"
#include "engine/HookList.h"
#include "engine/InitialParse.h"
#include "engine/VariableCache.h"
#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Stored(const EFI_GUID& guid, const std::u16string& name) {
  auto found = hosted::variables::Find(guid, name);
  return found ? found->data : Bytes();
}

TEST(SetupBoardHooks, TheFirstSaveSetsTheCsmByTheBoardsRulesAndEverySaveCounts) {
  struct Case {
    const char* what;
    UINT8 stored, choice;
    bool force;
    UINT8 csm;
    bool dependentsSet;
    bool defaultOrdersKept;
  };
  const Case cases[] = {
      {"an explicit choice is taken", 1, 3, false, 3, false, true},
      {"no choice and no secure-boot setting: 1", 1, 0, false, 1, true, true},
      {"forced on", 3, 0, true, 1, true, true},
      {"from the secure-boot choice to 1: the default orders go", 2, 0, false, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::PlatformStart({});
    sim::DriverStart start;
    hosted::BootEnd end = hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
      ASSERT_GE(VariableCache[0].Size, kSetupRecordBytes);
      UINT8* setup = VariableCache[0].Buffer;
      setup[kSetupCsm] = c.stored;
      setup[kSetupCsmChoice] = c.choice;
      for (UINTN i = 0; i < 5; ++i) setup[kSetupCsmDependents + i] = 0;
      ASSERT_EQ(WriteVariableByIndex(0, setup, kSetupRecordBytes), EFI_SUCCESS);
      if (c.force) {
        ASSERT_EQ(hosted::variables::Seed(gSetupVariableGuid, u"ForceCsmEnable", 7, Bytes{1}), EFI_SUCCESS);
      }
      ASSERT_EQ(hosted::variables::Seed(gDefaultBootOrderVariableGuid, u"DefaultBootOrder", 7, Bytes{1, 0}),
                EFI_SUCCESS);
      ASSERT_EQ(
          hosted::variables::Seed(gDefaultLegacyDevOrderVariableGuid, u"DefaultLegacyDevOrder", 7, Bytes{2, 0, 0, 0}),
          EFI_SUCCESS);
      ASSERT_EQ(hosted::variables::Seed(gSetupVariableGuid, u"VgaNotFoundFlag", 7, Bytes{1}), EFI_SUCCESS);

      CallHookChain(HOOK_SETUP_START, EmptyHookFunction);
      EXPECT_TRUE(Stored(gSetupVariableGuid, u"VgaNotFoundFlag").empty()) << "deleted when setup starts";
      EXPECT_EQ(SaveAllSetupVariables(), EFI_SUCCESS);
      Bytes saved = Stored(gSetupVariableGuid, u"Setup");
      ASSERT_EQ(saved.size(), kSetupRecordBytes);
      EXPECT_EQ(saved[kSetupCsm], c.csm);
      const Bytes dependents(saved.begin() + kSetupCsmDependents, saved.begin() + kSetupCsmDependents + 5);
      EXPECT_EQ(dependents, c.dependentsSet ? Bytes({0, 5, 5, 2, 5}) : Bytes(5, 0));
      EXPECT_EQ(!Stored(gDefaultBootOrderVariableGuid, u"DefaultBootOrder").empty(), c.defaultOrdersKept);
      EXPECT_EQ(!Stored(gDefaultLegacyDevOrderVariableGuid, u"DefaultLegacyDevOrder").empty(), c.defaultOrdersKept);

      // Only the first save of the session adjusts; every save counts.
      VariableCache[0].Buffer[kSetupCsm] = 7;
      EXPECT_EQ(SaveAllSetupVariables(), EFI_SUCCESS);
      EXPECT_EQ(Stored(gSetupVariableGuid, u"Setup")[kSetupCsm], 7);
      EXPECT_EQ(Stored(gSetUpdateCountVariableGuid, kSetUpdateCountVariableName), Bytes({2, 0, 0, 0}));
    });
    EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
    sim::StopDriver(start);
    hosted::PlatformStop();
  }
}

}  // namespace

namespace {

TEST(SetupBoardHooks, LoadingDefaultsTakesTheTpmItemsFromTheBoard) {
  hosted::PlatformStart({});
  sim::DriverStart start;
  hosted::RunBoot([&] {
    sim::StartDriver("demo", &start);
    ASSERT_EQ(start.status, EFI_SUCCESS);
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    ASSERT_EQ(LoadDefaultSets(), EFI_SUCCESS);
    CallHookChain(HOOK_SETUP_START, EmptyHookFunction);
    LoadDefaults(StandardDefaults, nullptr);
    ASSERT_GE(VariableCache[0].Size, kSetupRecordBytes);
    const UINT8* s = VariableCache[0].Buffer;
    // The board's record (board/BootProtocols.h) and its TPM register (0xA1: a TPM is there).
    struct Item {
      UINTN offset;
      UINT8 value;
    };
    const Item items[] = {{20, 1}, {17, 1}, {9, 1},  {16, 1}, {10, 0}, {11, 1}, {12, 1}, {14, 0}, {15, 1},
                          {19, 1}, {18, 0}, {25, 2}, {33, 1}, {34, 0}, {35, 4}, {36, 0}, {37, 1}, {28, 0}};
    for (const Item& item : items) EXPECT_EQ(s[item.offset], item.value) << "Setup byte " << item.offset;
  });
  sim::StopDriver(start);
  hosted::PlatformStop();
}

}  // namespace
