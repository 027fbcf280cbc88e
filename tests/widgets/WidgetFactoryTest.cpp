// The widget factory's table: each kind of the widget library makes its class under the parent,
// owned by its control; kinds without a widget make nothing.
#include <gtest/gtest.h>

#include "UiElementNode.h"
#include "gui/tree/Control.h"
#include "gui/widget/WidgetBase.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ClockWidget.h"
#include "widgets/DateEditWidget.h"
#include "widgets/DialGaugeWidget.h"
#include "widgets/DragReorderContainer.h"
#include "widgets/ElementEvent.h"
#include "widgets/FanCurveChart.h"
#include "widgets/GraphWidget.h"
#include "widgets/GridContainer.h"
#include "widgets/HorizontalListContainer.h"
#include "widgets/LabelWidget.h"
#include "widgets/LevelBarWidget.h"
#include "widgets/PackContainer.h"
#include "widgets/PageContainer.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/ShapeWidget.h"
#include "widgets/StackContainer.h"
#include "widgets/TarqSetupPageContainer.h"
#include "widgets/TimeEditWidget.h"
#include "widgets/TimedPageContainer.h"
#include "widgets/TreeNodeContainer.h"
#include "widgets/VerticalListContainer.h"
#include "widgets/WidgetFactory.h"

namespace {

// The tests run the widget factory over the kind table from both sides. One walks a hand-written
// list of kinds and checks that lookup and creation agree on class, parent and ownership; another
// feeds kinds that must yield null from both calls; the last walks the table itself to its closing
// row of kind 0. Widgets are created under the fixture's layer and removed through it, since the
// control holds the widget's reference.
class WidgetFactory : public widgettest::WidgetFixture {};

TEST_F(WidgetFactory, EachKindMakesItsClassOwnedByItsControl) {
  struct Case {
    UINT32 kind;
    // Compared with the row's Size. It shows a row bound to another class only if the two classes
    // differ in size, so the tag and content checks below back it up.
    UINTN size;
    const CHAR8* tag;  // the class tag its sink carries, if any
  } cases[] = {
      {kElementLabel, sizeof(CLabelWidget), nullptr},
      {kElementSettingRow, sizeof(CSettingRowWidget), nullptr},
      {kElementShape, sizeof(CShapeWidget), nullptr},
      {kElementPage, sizeof(CPageContainer), kTagPageContainer},
      {kElementVerticalList, sizeof(CVerticalListContainer), kTagVerticalListContainer},
      {kElementTreeNode, sizeof(CTreeNodeContainer), kTagTreeNodeContainer},
      {kElementHorizontalList, sizeof(CHorizontalListContainer), kTagHorizontalListContainer},
      {kElementStack, sizeof(CStackContainer), nullptr},
      {kElementDragReorder, sizeof(CDragReorderContainer), nullptr},
      {kElementGrid, sizeof(CGridContainer), nullptr},
      {kElementPack, sizeof(CPackContainer), nullptr},
      {kElementTimedPage, sizeof(CTimedPageContainer), kTagPageContainer},
      {kElementSetupPage, sizeof(CTarqSetupPageContainer), kTagSetupPageContainer},
      {kElementLevelBar, sizeof(CLevelBarWidget), nullptr},
      {kElementDialGauge, sizeof(CDialGaugeWidget), nullptr},
      {kElementGraph, sizeof(CGraphWidget), nullptr},
      {kElementClock, sizeof(CClockWidget), nullptr},
      {kElementFanCurve, sizeof(CFanCurveChart), nullptr},
      {kElementDateEdit, sizeof(CDateEditWidget), nullptr},
      {kElementTimeEdit, sizeof(CTimeEditWidget), nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    // The row is fetched first so that a kind absent from the table stops the test here, before
    // the row is dereferenced or a widget is made.
    const WidgetKindRow* row = FindWidgetKind(k.kind);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Size, k.size);
    CWidgetBase* widget = CreateWidgetOfKind(k.kind, layer);
    ASSERT_NE(widget, nullptr);
    CControl* control = widget->GetControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetParent(), layer);
    // A count of 1 means creation kept no reference of its own, so removing the control below is
    // enough to free the widget.
    EXPECT_EQ(widget->ReferenceCount(), 1u) << "the control's reference alone";
    // A null tag passes without asking the widget. The timed page is listed with the plain page's
    // tag, so this check alone does not tell those two apart.
    EXPECT_TRUE(k.tag == nullptr || widget->IsSameUserData(k.tag));
    // The class's own parts are there: the widget's content view or its painter (the value
    // displays hold no content).
    const bool display = k.kind == kElementLevelBar || k.kind == kElementDialGauge || k.kind == kElementGraph;
    // The cast to the shape class is valid only because the kind is tested first; the other kinds
    // are asked through the base class.
    if (!display) {
      EXPECT_NE(k.kind == kElementShape ? static_cast<CShapeWidget*>(widget)->GetPainterControl()
                                        : widget->GetChildParentView(),
                nullptr);
    }
    layer->RemoveChild(control);  // the widget goes with it (ASan sees a leak otherwise)
  }
}

TEST_F(WidgetFactory, KindsWithoutAWidgetMakeNothing) {
  // Kind 0 is also the value that closes the table, so the lookup must not hand out the closing
  // row as a match.
  for (UINT32 kind : {0u, kElementNoWidget, kElementView, 999u, 3000u}) {
    EXPECT_EQ(FindWidgetKind(kind), nullptr) << kind;
    EXPECT_EQ(CreateWidgetOfKind(kind, layer), nullptr) << kind;
  }
  // A refused kind must not leave a control behind under the parent either.
  EXPECT_EQ(layer->GetFirstChild(), nullptr);
}

TEST_F(WidgetFactory, EveryRowsKindIsInTheTableOnce) {
  for (const WidgetKindRow* row = kWidgetKinds; row->Kind != 0; ++row) {
    // Comparing addresses also finds duplicates: one lookup result cannot equal two rows, so the
    // second row of a repeated kind would fail.
    EXPECT_EQ(FindWidgetKind(row->Kind), row) << row->Kind;
    EXPECT_GE(row->Size, sizeof(CWidgetBase));
    EXPECT_NE(row->Construct, nullptr);
  }
}

}  // namespace
