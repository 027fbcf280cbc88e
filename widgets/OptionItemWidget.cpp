/*
 * Turns the label into a selectable row that reports its index through a callback instead of
 * raising the label's click event. The plain item shares a callback handed to it with
 * SetItemCallback, while the standalone item makes its own, which raises an activation event.
 * Click and select key both go through Activate, so the two kinds differ in the callback and in
 * how they treat keys and focus.
 */
#include "widgets/OptionItemWidget.h"

#include "engine/base/KeyMap.h"
#include "gui/tree/Control.h"
#include "widgets/ElementEvent.h"
#include "widgets/StateLook.h"

COptionItemWidget::COptionItemWidget(CControl* Parent, INT32 Width) : CLabelWidget(Parent) {
  MarginX = 0;
  MarginY = 0;
  if (Control != nullptr) {
    Control->SetX(0);
    Control->SetY(0);
    Control->SetWidth(Width);
    // The row has no height until a text is bound; the label's BindEngineData then sets it.
    Control->SetHeight(0);
    Control->SetAcceptsPointer(1);
    Control->SetFocusable(1);
  }
  if (CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr) {
    text->SetTextColour(kOptionItemTextColour);
    // The clamp keeps the text width from going negative, as with the standalone item, which
    // passes a width of 0.
    text->SetWidth(Width > kOptionItemTextReserve ? Width - kOptionItemTextReserve : 0);
    // The item is hit, not its text.
    text->SetAcceptsPointer(0);
  }
}

COptionItemWidget::~COptionItemWidget() {
  if (ItemCallback != nullptr) ItemCallback->Release();
  ItemCallback = nullptr;
}

CWidgetCallback* COptionItemWidget::SetItemCallback(CWidgetCallback* Callback, UINT32 Index) {
  // The new reference is taken before the old one is dropped, so setting the same callback again
  // cannot free it in between.
  if (Callback != nullptr) Callback->AddRef();
  if (ItemCallback != nullptr) ItemCallback->Release();
  ItemCallback = Callback;
  ItemIndex = Index;
  return Callback;
}

void COptionItemWidget::Activate() {
  if (ItemCallback == nullptr) return;
  UINT32 index = ItemIndex;
  // The callback gets the address of a local copy, valid only during the call: a receiver must
  // copy the index, not keep the pointer.
  ItemCallback->Invoke(&index);
}

void COptionItemWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  Activate();
}

// The list keeps the key focus: the item only shows the look.
void COptionItemWidget::OnFocusIn() {
  Focused = 1;
  UpdateStateLook();
}

void COptionItemWidget::OnFocusOut() {
  Focused = 0;
  UpdateStateLook();
}

void COptionItemWidget::OnWidthChanged() {
  // Calls the widget base directly, since the label's version would give the text the full inner
  // width without the reserve.
  CWidgetBase::OnWidthChanged();
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (text != nullptr && Control != nullptr && !text->AutoWidth) {
    text->SetWidth(Control->Width > kOptionItemTextReserve ? Control->Width - kOptionItemTextReserve : 0);
  }
}

void COptionItemWidget::ApplyAttributes(const LayoutAttribute* List) {
  CLabelWidget::ApplyAttributes(List);
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (text == nullptr || Control == nullptr) return;
  // Overrides the flag the label copied from the control, so the text always measures its own
  // height.
  text->SetAutoHeight(1);
  if (CControl* parent = Control->GetParent()) text->SetWidth(parent->Width);
}

// ---- the factory's item ---------------------------------------------------------------------------

CStandaloneOptionItemWidget::CStandaloneOptionItemWidget(CControl* Parent) : COptionItemWidget(Parent, 0) {
  // The reference from new belongs to the item, so no AddRef follows.
  ItemCallback =
      new CWidgetMethodCallback<CStandaloneOptionItemWidget>(this, &CStandaloneOptionItemWidget::RaiseActivation);
}

CStandaloneOptionItemWidget::~CStandaloneOptionItemWidget() {
  if (ItemCallback != nullptr) {
    // The cast holds only while the callback made in the constructor is still in place. Clearing
    // the field afterwards keeps the base destructor from releasing it twice.
    static_cast<CWidgetMethodCallback<CStandaloneOptionItemWidget>*>(ItemCallback)->Detach();
    ItemCallback->Release();
    ItemCallback = nullptr;
  }
}

void CStandaloneOptionItemWidget::RaiseActivation(VOID* Argument) {
  (void)Argument;
  if (EventCallback == nullptr || !HasElementRecord(this) || Control == nullptr || !Control->Focusable) return;
  RaiseElementEvent(this, kEventActivate, nullptr);
}

void CStandaloneOptionItemWidget::Draw(CControlBitmap* Bitmap) { CWidgetRoot::Draw(Bitmap); }

BOOLEAN CStandaloneOptionItemWidget::OnKeyAction(UINT32 Action) {
  // Reported as not handled without asking the base, which leaves the key to the caller.
  if (Action == KeyActionNext) return FALSE;
  if (Action == KeyActionSelect) {
    Activate();
    return TRUE;
  }
  return CWidgetBase::OnKeyAction(Action);
}

void CStandaloneOptionItemWidget::OnFocusIn() {
  Focused = 1;
  // Unlike the list's item, this one also runs the base's focus handling, with Focused already
  // set.
  CWidgetBase::OnFocusIn();
  UpdateStateLook();
}
