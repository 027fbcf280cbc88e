// The widgets of the element trees on the desktop's page layer: the factory's table (every kind the
// widget library has makes its class, a view a plain control, the others nothing, and the children
// of a node without a widget still get theirs), the sync by dirty level (1 the state, 2 the value
// and the state, 4 a rebind, 8 the widgets made again and their children not synced in that pass),
// the show of a page (found again by its record's own identity, raised, its focus lists kept when
// the same tree is shown again and made anew after another tree, the one page-timer slot
// re-pointed), and the marking passes.
#include <gtest/gtest.h>

#include <vector>

#include "SetupDataLayout.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/WidgetBase.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/SessionState.h"
#include "tests/support/MessageBoxTestHost.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ElementEvent.h"
#include "widgets/WidgetFactory.h"

namespace {

class ElementBinding : public widgettest::WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    SetupSession.ScreenWidth = 1024;
    SetupSession.ScreenHeight = 768;
    // The items' texts are the driver's own strings.
    hosted::RunBoot([] { msgboxhost::InstallDriverStrings(); });
  }
  void TearDown() override {
    for (UiElementNode* tree : trees_) {
      ReleaseElementWidgets(tree);
      FreePageTreeNodes(&tree);
    }
    WidgetFixture::TearDown();
  }
  // A page built from rows, freed at the end.
  UiElementNode* Build(const std::vector<PageTableRow>& rows, PAGE_ROW_ROLE role = nullptr) {
    UiElementNode* nodes = nullptr;
    EXPECT_EQ(BuildPageTree(rows.data(), rows.size(), nullptr, role, kHandlerOnCommit, &nodes), EFI_SUCCESS);
    trees_.push_back(nodes);
    return nodes;
  }
  CFocusList* Focus() const { return GetInputDispatcher()->FocusList; }

 private:
  std::vector<UiElementNode*> trees_;
};

UINTN EFIAPI Pressed(UiDataRecord*) { return 0; }

// A page at the top with a setting row and a label in it.
std::vector<PageTableRow> PageRows(UINT32 rootId) {
  return {
      MakePageRow(nullptr, 0, 0, kElementPage, 0, 1, rootId),
      MakePageRow(reinterpret_cast<VOID*>(&Pressed), 0x53, kValueString, kElementSettingRow, 1, 2, rootId + 1),
      MakePageRow(nullptr, 0x4E, kValueString, kElementLabel, 1, 3, rootId + 2),
  };
}

TEST_F(ElementBinding, EachKindOfTheFactorysTableMakesItsWidgetAViewAPlainControlTheOthersNothing) {
  for (const WidgetKindRow* row = kWidgetKinds; row->Kind != 0; ++row) {
    SCOPED_TRACE(row->Kind);
    UiElementNode node{};
    node.ElementKind = row->Kind;
    auto* widget = static_cast<CWidgetBase*>(CreateWidgetForElement(&node, layer));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->GetControl()->GetParent(), layer);
    EXPECT_EQ(widget->ReferenceCount(), 1u) << "the control's reference alone";
    layer->RemoveChild(widget->GetControl());
  }
  UiElementNode view{};
  view.ElementKind = kElementView;
  auto* control = static_cast<CControl*>(CreateWidgetForElement(&view, layer));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetParent(), nullptr) << "its owner places it";
  EXPECT_EQ(control->GetWidth(), 1024);
  EXPECT_EQ(control->GetHeight(), 768);
  view.Widget = control;
  ReleaseElementWidgets(&view);  // a view nobody placed goes with its node's release
  EXPECT_EQ(view.Widget, nullptr);
  for (UINT32 kind : {0u, kElementNoWidget, 999u}) {
    UiElementNode node{};
    node.ElementKind = kind;
    EXPECT_EQ(CreateWidgetForElement(&node, layer), nullptr) << kind;
  }
  EXPECT_EQ(layer->GetFirstChild(), nullptr);
}

TEST_F(ElementBinding, TheChildrenOfANodeWithoutAWidgetGoInTheNearestAncestorsView) {
  UiElementNode* page = Build({
      MakePageRow(nullptr, 0, 0, kElementPage, 0, 1, 0x200),
      MakePageRow(nullptr, 0, 0, kElementNoWidget, 1, 2, 0x201),
      MakePageRow(nullptr, 0x53, kValueString, kElementLabel, 2, 3, 0x202),
  });
  CreateElementWidgets(page);
  BindElementTree(page, kBindAttach);
  BindElementTree(page, kBindValue);
  EXPECT_EQ(page[1].Widget, nullptr);
  CWidgetBase* label = ElementWidget(&page[2]);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetControl()->GetParent(), ElementWidget(&page[0])->GetChildParentView());
  EXPECT_EQ(label->GetElementNode(), reinterpret_cast<UiElementNode*>(page[2].Data)) << "bound to its record";
}

TEST_F(ElementBinding, TheSyncActsOnEachNodesDirtyLevel) {
  UiElementNode* page = Build(PageRows(0x300));
  ShowElementTree(page, nullptr);
  UiElementNode& row = page[1];
  UiElementNode& label = page[2];
  CWidgetBase* rowWidget = ElementWidget(&row);
  CWidgetBase* labelWidget = ElementWidget(&label);
  ASSERT_NE(rowWidget, nullptr);
  ASSERT_NE(labelWidget, nullptr);
  EXPECT_EQ(widgettest::Utf8(static_cast<CHAR16*>(rowWidget->EngineData)), "Enter Setup");
  EXPECT_EQ(widgettest::Utf8(static_cast<CHAR16*>(labelWidget->EngineData)), "Please select boot device:");
  EXPECT_EQ(rowWidget->EventCallback != nullptr, true) << "a row with a handler raises its events";
  EXPECT_EQ(labelWidget->EventCallback, nullptr);
  EXPECT_TRUE(rowWidget->GetControl()->Focusable) << "an item's setting row takes the focus";
  EXPECT_FALSE(labelWidget->GetControl()->Focusable);
  for (UINT32 i = 0; i < 3; ++i) EXPECT_EQ(page[i].Dirty, kDirtyClean);

  // 1: the state alone (the value bytes stay the ones bound).
  VOID* bound = labelWidget->EngineData;
  labelWidget->SetState(kWidgetHidden);
  label.Dirty = kDirtyState;
  SyncElementTree(page);
  EXPECT_EQ(labelWidget->GetState(), kWidgetNormal);
  EXPECT_EQ(labelWidget->EngineData, bound);
  EXPECT_EQ(label.Dirty, kDirtyClean);
  // 2: a fresh value, then the state.
  labelWidget->SetState(kWidgetHidden);
  label.Dirty = kDirtyValue;
  SyncElementTree(page);
  EXPECT_NE(labelWidget->EngineData, bound) << "a fresh copy the widget owns";
  EXPECT_EQ(widgettest::Utf8(static_cast<CHAR16*>(labelWidget->EngineData)), "Please select boot device:");
  EXPECT_EQ(labelWidget->GetState(), kWidgetNormal);
  // 4: the whole binding (focusability too).
  rowWidget->SetFocusable(FALSE);
  row.Dirty = kDirtyRebind;
  SyncElementTree(page);
  EXPECT_TRUE(rowWidget->GetControl()->Focusable);
  // 8: the subtree's widgets made again; its children were made with it and wait for the next pass.
  page[0].Dirty = kDirtyRecreate;
  label.Dirty = kDirtyState;
  CWidgetBase* pageWidget = ElementWidget(&page[0]);
  SyncElementTree(page);
  EXPECT_NE(ElementWidget(&page[0]), pageWidget);
  EXPECT_NE(ElementWidget(&label), labelWidget);
  EXPECT_EQ(label.Dirty, kDirtyState) << "not synced in the pass that rebuilt it";
  EXPECT_EQ(page[0].Dirty, kDirtyClean);
  EXPECT_EQ(widgettest::Utf8(static_cast<CHAR16*>(ElementWidget(&label)->EngineData)), "Please select boot device:");
  // Any other level is only cleared.
  label.Dirty = 3;
  SyncElementTree(page);
  EXPECT_EQ(label.Dirty, kDirtyClean);
}

TEST_F(ElementBinding, ATreeShownAgainKeepsItsFocusListsAnotherTreeMakesThemAnew) {
  UiElementNode* a = Build(PageRows(0x400));
  UiElementNode* b = Build(PageRows(0x500));
  ShowElementTree(a, ElementData(&a[1]));
  CWidgetBase* pageA = ElementWidget(&a[0]);
  CControl* rowA = ElementControl(&a[1]);
  ASSERT_NE(rowA, nullptr);
  EXPECT_EQ(Focused(), rowA) << "the record to focus";
  EXPECT_EQ(GetCompositor()->KeyFallback, pageA->GetControl()) << "the page takes the keys nobody else does";
  const UINT32 nodes = Focus()->NodeCount;
  EXPECT_GE(nodes, 1u);

  // The same tree and record again: nothing is made anew, the focus stays.
  ShowElementTree(a, nullptr);
  EXPECT_EQ(ElementWidget(&a[0]), pageA);
  EXPECT_EQ(Focused(), rowA);
  EXPECT_EQ(Focus()->NodeCount, nodes);

  // Another tree: its own widgets, its own focus list.
  ShowElementTree(b, nullptr);
  EXPECT_NE(ElementWidget(&b[0]), nullptr);
  EXPECT_EQ(layer->GetLastChild(), ElementControl(&b[0]));
  EXPECT_EQ(Focus()->FindNode(rowA), nullptr) << "the lists were cleared";
  EXPECT_NE(Focus()->FindNode(ElementControl(&b[1])), nullptr);
  EXPECT_NE(ElementPageIdentity(&a[0]), ElementPageIdentity(&b[0]));

  // The first again: found on the layer by its identity and raised, not made again; its clean
  // focusable widgets enter the lists once more.
  ShowElementTree(a, nullptr);
  EXPECT_EQ(ElementWidget(&a[0]), pageA);
  EXPECT_EQ(layer->GetLastChild(), pageA->GetControl());
  EXPECT_NE(Focus()->FindNode(rowA), nullptr);
  EXPECT_EQ(Focus()->FindNode(ElementControl(&b[1])), nullptr);
  EXPECT_EQ(ElementShow.ShownTree, a);
}

TEST_F(ElementBinding, OnePageTimerSlotTicksTheShownPageEverySecond) {
  UiElementNode* a = Build(PageRows(0x600));
  UiElementNode* b = Build(PageRows(0x700));
  CTimerScheduler* scheduler = GetTimerScheduler();
  ShowElementTree(a, nullptr);
  ASSERT_TRUE(ElementShow.PageTimerRegistered);
  const UINT32 slot = ElementShow.PageTimerSlot;
  ASSERT_LT(slot, kControlTickEntries);
  EXPECT_TRUE(scheduler->ControlTicks[slot].Active);
  EXPECT_EQ(scheduler->ControlTicks[slot].Control, ElementControl(&a[0]));
  EXPECT_EQ(scheduler->ControlTicks[slot].Reload, 10u);
  ShowElementTree(b, nullptr);
  EXPECT_EQ(ElementShow.PageTimerSlot, slot) << "taken once";
  EXPECT_EQ(scheduler->ControlTicks[slot].Control, ElementControl(&b[0]));
  ShowElementTree(a, nullptr);
  EXPECT_EQ(scheduler->ControlTicks[slot].Control, ElementControl(&a[0]));
  // The page hears the tick once a second.
  ElementWidget(&a[0])->SetElementNode(widgettest::Record(5));
  ElementWidget(&a[0])->SetEventCallback(widgettest::Owner::Callback());
  owner.Clear();
  RunFor(2100);
  size_t ticks = 0;
  for (const widgettest::RaisedEvent& e : owner.events) ticks += e.kind == kEventEditorState && !e.hasData;
  EXPECT_EQ(ticks, 2u);
}

TEST_F(ElementBinding, TheMarkingPassesRaiseTheLevelsTheyAskFor) {
  UiElementNode* page = Build({
      MakePageRow(nullptr, 0, 0, kElementSetupPage, 0, 1, 0x800),
      MakePageRow(nullptr, 0x53, kValueString, kElementLabel, 1, 2, 0x801),
      MakePageRow(nullptr, 0, 0, kElementPack, 1, 3, 0x802),
      MakePageRow(nullptr, 0x4E, kValueString, kElementDropDown, 3, 4, kElementIdOneOfValue),
      MakePageRow(nullptr, 0x4E, kValueString, kElementEdit, 3, 5, kElementIdEditValue),
  });
  page[3].ValueKind = kDescOptionList;
  page[4].ValueKind = kDescRangeU8;
  for (UINT32 i = 0; i < 5; ++i) page[i].Dirty = kDirtyClean;
  // Every value node at least 2 (its bytes fetched again whatever they were), kinds with a
  // descriptor and packs 4, a setup page at 0 goes to 1.
  MarkElementTreeDirty(page);
  EXPECT_EQ(page[0].Dirty, kDirtyState);
  EXPECT_EQ(page[1].Dirty, kDirtyValue);
  EXPECT_EQ(page[2].Dirty, kDirtyRebind);
  EXPECT_EQ(page[3].Dirty, kDirtyRebind);
  ASSERT_NE(ElementData(&page[1])->Text, nullptr);
  EXPECT_EQ(widgettest::Utf8(reinterpret_cast<CHAR16*>(ElementData(&page[1])->Text)), "Enter Setup");
  EXPECT_EQ(ElementData(&page[1])->TextLength, 2u * 12) << "with its terminator";
  // Levels are raised, never lowered.
  page[1].Dirty = kDirtyRecreate;
  MarkElementTreeDirty(page);
  EXPECT_EQ(page[1].Dirty, kDirtyRecreate);

  for (UINT32 i = 0; i < 5; ++i) page[i].Dirty = kDirtyClean;
  MarkTypedItemsForRebuild(page);
  EXPECT_EQ(page[3].Dirty, kDirtyRebind) << "one-of values";
  EXPECT_EQ(page[4].Dirty, kDirtyClean);
  for (UINT32 i = 0; i < 5; ++i) page[i].Dirty = kDirtyClean;
  MarkNumericRowsForRebuild(page);
  EXPECT_EQ(page[4].Dirty, kDirtyRebind) << "edit values";
  EXPECT_EQ(page[2].Dirty, kDirtyValue) << "and their parents";
  EXPECT_EQ(page[3].Dirty, kDirtyClean);
  MarkNumericRowsForRebuild(nullptr);
}

TEST_F(ElementBinding, AReleaseTakesTheTreesControlsOffTheLayerAndForgetsEveryWidget) {
  UiElementNode* page = Build(PageRows(0x900));
  ShowElementTree(page, nullptr);
  ASSERT_EQ(layer->GetFirstChild(), ElementControl(&page[0]));
  ReleaseElementWidgets(page);
  EXPECT_EQ(layer->GetFirstChild(), nullptr);
  for (UINT32 i = 0; i < 3; ++i) EXPECT_EQ(page[i].Widget, nullptr) << i;
  // Shown again, it is made again.
  ShowElementTree(page, nullptr);
  EXPECT_NE(ElementWidget(&page[1]), nullptr);
}

}  // namespace
