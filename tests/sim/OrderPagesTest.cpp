// The boot-order page across boots of the demo machine: a choice taken on a position of the
// order (as its one-of question offers it) and saved by the save walk is the order the next boot
// uses: a disabled first position gives the boot to the next option, an option chosen first
// swaps with the one that was there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/pages/OrderPages.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/ExitActions.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tools/lib/IfrBuilder.h"
#include "uefi/Guids.h"

namespace {

class OrderPages : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-orders-XXXXXX";
    state = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(state); }

  // One boot of the machine: the driver starts, then Body or the boot-device selection.
  hosted::BootEnd Boot(unsigned number, const std::function<void()>& body = nullptr) {
    hosted::PlatformOptions options;
    options.stateDir = state;
    options.boot = number;
    hosted::PlatformStart(options);
    sim::DriverStart start;
    hosted::BootEnd end = hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      if (body) {
        body();
      } else {
        sim::RunBootDeviceSelection();
      }
    });
    sim::StopDriver(start);
    hosted::PlatformStop();
    return end;
  }

  std::string state;
};

// The choice (value) of list index Choice, or "Disabled" past the list, of position Position as
// the page offers it; then the page's write of that value at the question's offset.
void Choose(UINTN position, UINTN choice) {
  tools::IfrBuilder ifr;
  ifr.OneOf(
      {.prompt = 1, .help = 1, .questionId = 0x700, .varStoreId = 1, .varStoreInfo = static_cast<UINT16>(2 * position)},
      EFI_IFR_NUMERIC_SIZE_2);
  ifr.OneOfOption(1, 0, tools::IfrValue::U16(0));
  ifr.End();
  tools::Bytes ops = ifr.Ops();
  SetupControlRecord control{};
  control.HiiHandle = reinterpret_cast<UINT64>(DriverHiiHandle);
  control.VariableIndex = kVarBootOrder;
  control.ControlType = kControlOneOf;
  control.QuestionOp = ops.data();
  ASSERT_EQ(BuildBootOrderList(&control, position), EFI_SUCCESS);
  const UINT8* option = control.QuestionOp + IfrOpLength(control.QuestionOp);
  for (UINTN i = 0; i < choice && i < BootOptionCount; ++i) option += IfrOpLength(option);
  ASSERT_EQ(option[0], EFI_IFR_ONE_OF_OPTION_OP);
  UINT16 value = ReadIfrU16(option, 6);
  ASSERT_EQ(SetCachedValue(kVarBootOrder, GetQuestionVarOffset(control.QuestionOp), sizeof value, &value), EFI_SUCCESS);
}

TEST_F(OrderPages, TheSavedChoiceIsTheOrderTheNextBootUses) {
  // Indexes into the order before the change. On the demo machine only the first two options
  // boot (the hard disk's and the NVMe drive's loaders are missing).
  struct Case {
    const char* what;
    UINTN position, choice;     // a choice past the list is "Disabled"
    std::vector<UINTN> stored;  // the saved "BootOrder"
    UINTN booted;               // the option the next boot hands over to
  };
  const Case cases[] = {
      {"the first position disabled: it goes last", 0, 99, {1, 2, 3, 0}, 1},
      {"the second option chosen first: the two swap", 0, 1, {1, 0, 2, 3}, 1},
      {"the last option chosen first: tried first, then the next", 0, 3, {3, 1, 2, 0}, 1},
      {"the first option chosen last", 3, 0, {3, 1, 2, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    ASSERT_EQ(Boot(1).kind, hosted::BootEnd::Handoff);
    std::vector<UINT16> before;
    Boot(2, [&] {
      sim::ConnectAllControllers();
      ScanBootOptions();
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      if (VariableCache == nullptr) { ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS); }
      ASSERT_GE(BootOptionCount, 4u);
      const VariableCacheEntry& order = VariableCache[kVarBootOrder];
      for (UINTN i = 0; i + 1 < order.Size; i += 2)
        before.push_back(static_cast<UINT16>(order.Buffer[i] | (order.Buffer[i + 1] << 8)));
      // The page lists the options in list order; the test picks by the order's entries.
      UINTN choice = c.choice;
      if (choice < BootOptionCount)
        for (UINTN i = 0; i < BootOptionCount; ++i)
          if (BootOptionList[i].Number == before[c.choice]) choice = i;
      Choose(c.position, choice);
      EXPECT_EQ(SaveAllSetupVariables(), EFI_SUCCESS);
    });
    ASSERT_EQ(before.size(), c.stored.size());
    std::vector<uint8_t> stored;
    for (UINTN i : c.stored)
      stored.insert(stored.end(), {static_cast<uint8_t>(before[i]), static_cast<uint8_t>(before[i] >> 8)});
    EXPECT_EQ(hosted::variables::Find(gEfiGlobalVariableGuid, u"BootOrder")->data, stored);
    hosted::BootEnd end = Boot(3);
    ASSERT_EQ(end.kind, hosted::BootEnd::Handoff) << end.detail;
    EXPECT_EQ(end.bootOption, before[c.booted]);
  }
}

}  // namespace
