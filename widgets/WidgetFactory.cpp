/*
 * Turns an element kind into a live widget through one table. FindWidgetKind walks the rows up to
 * the one of kind 0; CreateWidgetOfKind takes the size and the builder from the row it finds,
 * allocates the memory, builds the widget in it and leaves the ownership to the widget's control.
 * A further widget class needs its include and a row ahead of the closing one.
 */
#include "widgets/WidgetFactory.h"

#include "UiElementNode.h"
#include "engine/base/BaseLib.h"
#include "gui/tree/Control.h"
#include "widgets/ClockWidget.h"
#include "widgets/CrossFadeWidget.h"
#include "widgets/DateEditWidget.h"
#include "widgets/DialGaugeWidget.h"
#include "widgets/DragReorderContainer.h"
#include "widgets/DropDownWidget.h"
#include "widgets/EditWidget.h"
#include "widgets/FanCurveChart.h"
#include "widgets/GraphWidget.h"
#include "widgets/GridContainer.h"
#include "widgets/HorizontalListContainer.h"
#include "widgets/HotZoneRowWidget.h"
#include "widgets/IconButtonWidget.h"
#include "widgets/IconTextButtonWidget.h"
#include "widgets/ImageButtonWidget.h"
#include "widgets/LabelWidget.h"
#include "widgets/LevelBarWidget.h"
#include "widgets/OptionItemWidget.h"
#include "widgets/OptionListWidget.h"
#include "widgets/PackContainer.h"
#include "widgets/PageContainer.h"
#include "widgets/PictureWidget.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/ShapeWidget.h"
#include "widgets/StackContainer.h"
#include "widgets/TarqSetupPageContainer.h"
#include "widgets/TimeEditWidget.h"
#include "widgets/TimedPageContainer.h"
#include "widgets/ToggleWidget.h"
#include "widgets/TreeNodeContainer.h"
#include "widgets/VerticalListContainer.h"

namespace {

// Placement new runs the constructor in memory the caller has already allocated. The result is
// converted to the base, so each class in the table must derive from CWidgetBase.
template <typename W>
CWidgetBase* ConstructInPlace(VOID* Memory, CControl* Parent) {
  return new (Memory) W(Parent);
}

// Size and builder come from the same W and so cannot disagree; the size of a smaller class would
// let the constructor write past its memory.
template <typename W>
constexpr WidgetKindRow Row(UINT32 Kind) {
  return {Kind, sizeof(W), &ConstructInPlace<W>};
}

}  // namespace

const WidgetKindRow kWidgetKinds[] = {
    Row<CLabelWidget>(kElementLabel),
    Row<CSettingRowWidget>(kElementSettingRow),
    Row<CShapeWidget>(kElementShape),
    Row<CPageContainer>(kElementPage),
    Row<CVerticalListContainer>(kElementVerticalList),
    Row<CHorizontalListContainer>(kElementHorizontalList),
    Row<CStackContainer>(kElementStack),
    Row<CDragReorderContainer>(kElementDragReorder),
    Row<CGridContainer>(kElementGrid),
    Row<CTreeNodeContainer>(kElementTreeNode),
    Row<CPackContainer>(kElementPack),
    Row<CTimedPageContainer>(kElementTimedPage),
    Row<CTarqSetupPageContainer>(kElementSetupPage),
    Row<COptionListWidget>(kElementOptionList),
    Row<CStandaloneOptionItemWidget>(kElementOptionItem),
    Row<CDropDownWidget>(kElementDropDown),
    Row<CToggleWidget>(kElementToggle),
    Row<CEditWidget>(kElementEdit),
    Row<CHotZoneRowWidget>(kElementHotZoneRow),
    Row<CIconButtonWidget>(kElementIconButton),
    Row<CIconTextButtonWidget>(kElementIconTextButton),
    Row<CImageButtonWidget>(kElementImageButton),
    Row<CPictureWidget>(kElementPicture),
    Row<CCrossFadeWidget>(kElementCrossFade),
    Row<CLevelBarWidget>(kElementLevelBar),
    Row<CDialGaugeWidget>(kElementDialGauge),
    Row<CGraphWidget>(kElementGraph),
    Row<CClockWidget>(kElementClock),
    Row<CFanCurveChart>(kElementFanCurve),
    Row<CDateEditWidget>(kElementDateEdit),
    Row<CTimeEditWidget>(kElementTimeEdit),
    {0, 0, nullptr},
};

// The first match wins, so a second row of the same kind would not be reached. Kind 0 ends the
// walk at once or at the last row and yields null.
const WidgetKindRow* FindWidgetKind(UINT32 Kind) {
  for (const WidgetKindRow* row = kWidgetKinds; row->Kind != 0; ++row) {
    if (row->Kind == Kind) return row;
  }
  return nullptr;
}

// The returned pointer carries no reference: it is good while the control holds the widget, and a
// caller that needs it longer must take its own.
CWidgetBase* CreateWidgetOfKind(UINT32 Kind, CControl* Parent) {
  const WidgetKindRow* row = FindWidgetKind(Kind);
  if (row == nullptr || row->Construct == nullptr) return nullptr;
  // The pool the classes' own allocation uses, so that their delete frees it.
  VOID* memory = AllocateZeroedBuffer(row->Size);
  if (memory == nullptr) return nullptr;
  CWidgetBase* widget = row->Construct(memory, Parent);
  if (widget->GetControl() == nullptr) {
    // No control to own it: the widget goes again.
    widget->Release();
    return nullptr;
  }
  widget->Release();  // the control holds its own
  return widget;
}
