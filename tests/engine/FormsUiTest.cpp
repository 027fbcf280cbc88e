// The forms-UI seam: without a graphical setup every operation answers neutrally (there is no
// setup to enter: the caller goes on booting); a filled table is what the engine reaches, and
// putting the defaults back ends that; the removed-tab list.
#include "engine/session/FormsUi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/options/BootManager.h"
#include "platform/core/EventLog.h"
#include "tests/engine/CountedPool.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeFormsUi.h"

namespace {

UiElementNode* Node(uintptr_t n) { return reinterpret_cast<UiElementNode*>(n); }

int Logged(const std::string& kind) {
  int n = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) n++;
  return n;
}

// The table and the removed-tab list are driver globals: a boot per case, ended by the teardown.
using FormsUiTest = driverboot::DriverTest;

TEST_F(FormsUiTest, DefaultsAnswerAsWithoutAGraphicalSetup) {
  ResetFormsUi();
  // There is no setup to enter: nothing is reported, the request stays the caller's.
  SetupRequested = 1;
  EXPECT_EQ(FormsUi.EnterGraphicalSetup(), EFI_NOT_FOUND);
  EXPECT_EQ(Logged("setup.enter"), 0);
  EXPECT_EQ(SetupRequested, 1);
  EXPECT_EQ(FormsUi.FindFormTab(3), nullptr);
  EXPECT_EQ(FormsUi.OpenHotKeyPage(nullptr), EFI_UNSUPPORTED);
  UINT8 button = 7;
  EXPECT_EQ(FormsUi.ShowMessageBoxText(const_cast<CHAR16*>(u"T"), const_cast<CHAR16*>(u"X"), 1, &button), EFI_SUCCESS);
  EXPECT_EQ(button, 7);  // nothing was chosen
  KeyEventRecord key = {};
  EXPECT_FALSE(FormsUi.DispatchFunctionKey(&key));
  ASSERT_NE(FormsUi.ExitActions, nullptr);
  EXPECT_EQ(static_cast<UINT8>(FormsUi.ExitActions[0].ActionId), kExitActionEnd);
  // The ones without a result only have to be callable.
  FormsUi.PrepareGraphicsModeOnce();
  FormsUi.SwitchToForm(1);
  FormsUi.RebindFormElements(nullptr);
  FormsUi.BuildFormItemList(1, 2);
  FormsUi.ConfirmSaveChangesAndExit();
  FormsUi.ConfirmDiscardChangesAndExit();
  FormsUi.ConfirmResetWithoutSaving();
  FormsUi.ShowEditBox(nullptr, 0, 0, nullptr, 0);
  FormsUi.BuildUserProfileInfo();
  FormsUi.ShowElementTree(nullptr, nullptr);
  FormsUi.ReleaseElementWidgets(nullptr);
  FormsUi.FreePageTree(nullptr);
}

TEST_F(FormsUiTest, AFilledTableIsWhatTheEngineReachesUntilReset) {
  {
    fakes::FakeFormsUi ui;
    ui.formTabs[4] = Node(0x40);
    ui.openHotKeyPageResult = EFI_SUCCESS;
    ui.messageBoxButton = 2;
    ui.editBoxAnswer = u"abcdef";
    EXPECT_EQ(FormsUi.FindFormTab(4), Node(0x40));
    EXPECT_EQ(FormsUi.FindFormTab(5), nullptr);
    EXPECT_EQ(FormsUi.OpenHotKeyPage(nullptr), EFI_SUCCESS);
    UINT8 button = 0;
    FormsUi.ShowMessageBoxText(const_cast<CHAR16*>(u"Title"), const_cast<CHAR16*>(u"Text"), 3, &button);
    EXPECT_EQ(button, 2);
    CHAR16 value[4] = {};
    FormsUi.ShowEditBox(nullptr, 503, 504, value, sizeof(value));
    EXPECT_TRUE(std::u16string(value) == u"abc");  // cut to the buffer, NUL-ended
    FormsUi.BuildFormItemList(2, 6);

    ASSERT_EQ(ui.calls.size(), 6u);
    EXPECT_EQ(ui.calls[3].op, fakes::FakeFormsUi::Op::ShowMessageBoxText);
    EXPECT_TRUE(ui.calls[3].title == u"Title");
    EXPECT_EQ(ui.calls[3].second, 3u);
    std::vector<fakes::FakeFormsUi::Call> lists = ui.CallsOf(fakes::FakeFormsUi::Op::BuildFormItemList);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].first, 2u);
    EXPECT_EQ(lists[0].second, 6u);
  }
  EXPECT_EQ(FormsUi.OpenHotKeyPage(nullptr), EFI_UNSUPPORTED);  // defaults again
}

TEST_F(FormsUiTest, RemovedTabsGrowAndClear) {
  counted::Pool pool;
  for (uintptr_t i = 1; i <= 50; i++) ASSERT_EQ(AppendRemovedFormTab(Node(i)), EFI_SUCCESS);
  ASSERT_EQ(RemovedFormTabCount, 50u);
  for (uintptr_t i = 1; i <= 50; i++) EXPECT_EQ(RemovedFormTabs[i - 1], Node(i));
  counted::gFailAllocations = true;
  for (uintptr_t i = 51; i <= 64; i++) (void)AppendRemovedFormTab(Node(i));  // the room left is used
  EXPECT_EQ(AppendRemovedFormTab(Node(99)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(RemovedFormTabCount, 64u);
  EXPECT_EQ(RemovedFormTabs[63], Node(64));
  counted::gFailAllocations = false;
  ClearRemovedFormTabs();
  EXPECT_EQ(RemovedFormTabCount, 0u);
  EXPECT_EQ(RemovedFormTabs, nullptr);
  EXPECT_EQ(counted::gAllocations, counted::gFrees);
}

}  // namespace
