// The in-callback flag around external calls and the callback-context stack.
#include <gtest/gtest.h>

#include "engine/Callbacks.h"
#include "tests/support/DriverBoot.h"

namespace {

// The flag and the context stack are driver globals: a boot per case, so the teardown resets them.
using CallbackContextTest = driverboot::DriverTest;
using InCallbackFlagTest = driverboot::DriverTest;

EFI_HII_HANDLE Handle(UINTN n) { return reinterpret_cast<EFI_HII_HANDLE>(n); }

TEST_F(CallbackContextTest, TenNestedContextsAndNoMore) {
  EXPECT_EQ(GetCurrentCallbackContext(), nullptr);
  EXPECT_EQ(PushCallbackContext(nullptr, 0), EFI_NOT_FOUND);
  for (UINTN i = 1; i <= kCallbackContextDepth; ++i)
    ASSERT_EQ(PushCallbackContext(Handle(i), static_cast<UINT32>(i * 10)), EFI_SUCCESS);
  EXPECT_EQ(PushCallbackContext(Handle(99), 990), EFI_OUT_OF_RESOURCES);
  for (UINTN i = kCallbackContextDepth; i >= 1; --i) {
    const CallbackContext* top = GetCurrentCallbackContext();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->HiiHandle, Handle(i));
    EXPECT_EQ(top->VariableIndex, i * 10);
    ASSERT_EQ(PushCallbackContext(nullptr, 0), EFI_SUCCESS);
  }
  EXPECT_EQ(GetCurrentCallbackContext(), nullptr);
  EXPECT_EQ(GetCallbackContextDepth(), 0u);
}

TEST_F(InCallbackFlagTest, StaysSetOnlyWhenSetBeforeAndStillSet) {
  struct Case {
    BOOLEAN before;
    BOOLEAN clearedInside;
    BOOLEAN after;
  } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 0}};
  for (const Case& c : cases) {
    InCallbackFlag = c.before;
    BOOLEAN wasSet = EnterExternalCall();
    EXPECT_EQ(InCallbackFlag, 1);
    if (c.clearedInside) InCallbackFlag = 0;
    RestoreInCallbackFlag(wasSet);
    EXPECT_EQ(InCallbackFlag, c.after) << int(c.before) << int(c.clearedInside);
  }
}

}  // namespace
