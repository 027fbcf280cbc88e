/*
 * Each handler first calls the widget base by its qualified name, so a widget whose override
 * forwards here does not call itself again. The hover flag is settled before UpdateStateLook,
 * which chooses the look from it.
 */
#include "widgets/StateLook.h"

#include "gui/tree/Control.h"

BOOLEAN StateLookMouseEnter(CWidgetBase* Widget, INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (Widget->State == kWidgetDisabled || Widget->State == kWidgetHidden || Widget->Hover == 1) return FALSE;
  Widget->CWidgetBase::OnMouseEnter(X, Y, Flags, Hit);
  Widget->Hover = 1;
  Widget->UpdateStateLook();
  return TRUE;
}

BOOLEAN StateLookMouseLeave(CWidgetBase* Widget, INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (Widget->State == kWidgetDisabled || Widget->State == kWidgetHidden) return FALSE;
  Widget->CWidgetBase::OnMouseLeave(X, Y, Flags, Hit);
  Widget->Hover = 0;
  Widget->UpdateStateLook();
  return TRUE;
}

VOID StateLookFocusIn(CWidgetBase* Widget) {
  Widget->CWidgetBase::OnFocusIn();
  Widget->UpdateStateLook();
}

VOID StateLookFocusOut(CWidgetBase* Widget) {
  Widget->CWidgetBase::OnFocusOut();
  Widget->UpdateStateLook();
}

// The control's visibility follows the state first; a hidden widget keeps its last look until it
// is normal or disabled again.
VOID StateLookSetState(CWidgetBase* Widget, INT32 State) {
  Widget->CWidgetBase::SetState(State);
  if (CControl* control = Widget->GetControl()) control->SetVisible(State != kWidgetHidden);
  if (State == kWidgetNormal || State == kWidgetDisabled) Widget->UpdateStateLook();
}
