// The demo board's forms in the running machine: after the full parse, controls whose conditions
// test other questions of "Setup" are suppressed or grayed out as those values change.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board/forms/FormDrivers.h"
#include "board/forms/SetupLayout.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"

namespace {

constexpr UINT32 kSetupIndex = 0;

// The control of the board's main formset that stores its value at this offset of "Setup".
SetupControlRecord* ControlAt(UINT16 offset) {
  UINT64 setupList = reinterpret_cast<UINT64>(board::forms::HiiHandle(board::forms::Driver::Setup));
  for (UINT32 p = 1; p < GetPageCount(); p++) {
    UINT32 count = 0;
    if (EFI_ERROR(GetPageControlCount(p, &count))) continue;
    for (UINT32 c = 0; c < count; c++) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control)) || control->HiiHandle != setupList) continue;
      if (control->QuestionOp != nullptr && control->VariableIndex == kSetupIndex &&
          GetQuestionVarOffset(control->QuestionOp) == offset) {
        return control;
      }
    }
  }
  return nullptr;
}

TEST(ConditionsFollowValues, DependentControlsAreSuppressedOrGrayedOut) {
  char pattern[] = "/tmp/fwsetup-cond-XXXXXX";
  std::string state = mkdtemp(pattern);
  hosted::PlatformOptions options;
  options.stateDir = state;
  driverboot::Start(options);

  hosted::BootEnd end = hosted::RunBoot([&] {
    ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);

    struct Case {
      const char* name;
      UINT16 controlling;  // the byte the condition tests
      UINT16 dependent;    // the control under the condition
      UINT8 value;
      UINT8 level;  // 0 active, 1 suppressed, 3 grayed out
    } cases[] = {
        {"USB in fast boot is hidden while fast boot is off", board::forms::setup::kFastBoot,
         board::forms::setup::kFastBootUsb, 0, 1},
        {"... and shown once it is on", board::forms::setup::kFastBoot, board::forms::setup::kFastBootUsb, 1, 0},
        {"the SATA mode is grayed out with the controller off", board::forms::setup::kSataController,
         board::forms::setup::kSataMode, 0, 3},
        {"... and editable with it on", board::forms::setup::kSataController, board::forms::setup::kSataMode, 1, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SetupControlRecord* dependent = ControlAt(c.dependent);
      ASSERT_NE(dependent, nullptr);
      ASSERT_EQ(SetCachedValue(kSetupIndex, c.controlling, 1, &c.value), EFI_SUCCESS);
      EXPECT_EQ(GetControlConditionState(dependent), c.level);
    }
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  driverboot::Stop();
  std::filesystem::remove_all(state);
}

}  // namespace
