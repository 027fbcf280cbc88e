/*
 * Draws a two-state switch as one image on a control inside the inner control, with two text
 * labels as its children. Input does not change the value: a click or the select key goes through
 * Activate and the callback to RaiseActivation, which sends the wanted value to the owner. The
 * value changes when BindEngineData reads it back. Attributes fill the image slots, and
 * UpdateStateLook picks a slot from state, hover, focus and value, so whatever changes one of
 * these has to end in it.
 */
#include "widgets/ToggleWidget.h"

#include <cstring>

#include "BoardProtocols.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/ElementEvent.h"
#include "widgets/StateLook.h"
#include "widgets/WidgetAttributes.h"

namespace {

// The attribute offsets (from 501, 539 and 549) of the ten slots in their order.
constexpr UINT32 kNameOffset[kToggleImageCount] = {0, 6, 1, 7, 2, 3, 4, 5, 8, 9};
constexpr UINT32 kIndexOffset[kToggleImageCount] = {0, 8, 1, 9, 2, 3, 6, 7, 4, 5};
// The three attribute ranges number the slots differently, so each needs its own table. Slot 1
// (kToggleFocusedOn) is name 507, file 547 and index 557; slot 6 (kToggleHoverOn) is name 505,
// file 543 and index 555.
constexpr UINT32 kKeyOffset[kToggleImageCount] = {0, 8, 1, 9, 2, 3, 4, 5, 6, 7};

// Copies at most 49 characters into the zeroed 100-byte buffer, so the last one stays 0 and ends
// the text. The caller owns the buffer; null when the allocation fails.
CHAR16* LegendText(const CHAR16* Text) {
  auto* buffer = static_cast<CHAR16*>(AllocateZeroedBuffer(kToggleLegendBytes));
  if (buffer == nullptr) return nullptr;
  UINTN i = 0;
  for (; Text[i] != 0 && i + 1 < kToggleLegendBytes / sizeof(CHAR16); ++i) buffer[i] = Text[i];
  return buffer;
}

CTextLabel* NewLegend(CControl* Parent) {
  auto* legend = new CTextLabel(Parent);
  if (legend == nullptr) return nullptr;
  legend->Release();  // its control keeps it
  legend->FontSize = ScaleToScreenY(kToggleLegendSize);
  if (CControl* control = legend->GetControl()) {
    control->SetTextColour(kToggleLegendColour);
    control->SetAutoSize(1);
    control->SetAutoHeight(1);
    control->SetAcceptsPointer(0);
  }
  return legend;
}

}  // namespace

CToggleWidget::CToggleWidget(CControl* Parent) : CWidgetBase(Parent) {
  MarginX = 0;
  MarginY = 0;
  ActivationCallback = new CWidgetMethodCallback<CToggleWidget>(this, &CToggleWidget::RaiseActivation);
  // With the key preset, a slot that is given just an index finds its image in the resources file.
  // A file attribute later overwrites the bytes in place.
  for (EFI_GUID*& key : ImageFileKey) {
    key = static_cast<EFI_GUID*>(AllocateZeroedBuffer(sizeof(EFI_GUID)));
    if (key != nullptr) *key = gUiResourcesFileGuid;
  }
  // Without an inner control there is no switch and there are no legends, which is why the methods
  // below test these pointers before use.
  if (InnerControl == nullptr) return;
  InnerControl->SetX(0);
  InnerControl->SetY(0);
  InnerControl->SetHorizontalMargin(0);
  InnerControl->SetVerticalMargin(0);
  SwitchControl = new CControl(InnerControl);
  if (SwitchControl == nullptr) return;
  SwitchControl->SetVisible(1);
  SwitchControl->SetAcceptsPointer(0);
  LeftLegend = NewLegend(SwitchControl);
  RightLegend = NewLegend(SwitchControl);
  if (Control != nullptr) Control->SetFocusable(1);
}

CToggleWidget::~CToggleWidget() {
  if (ActivationCallback != nullptr) {
    static_cast<CWidgetMethodCallback<CToggleWidget>*>(ActivationCallback)->Detach();
    ActivationCallback->Release();
    ActivationCallback = nullptr;
  }
  // The legends died with the control; nothing shows the texts any more.
  FreePoolAndClear(&LeftText);
  FreePoolAndClear(&RightText);
  for (UINT32 i = 0; i < kToggleImageCount; ++i) {
    FreePoolAndClear(&ImageName[i]);
    FreePoolAndClear(&ImageFileKey[i]);
  }
}

// ---- events ---------------------------------------------------------------------------------------

void CToggleWidget::RaiseActivation(VOID* Argument) {
  // A control that cannot take the focus raises nothing, whether the request came from a click or
  // a key.
  if (EventCallback == nullptr || Control == nullptr || !Control->Focusable || Argument == nullptr) return;
  UINT32 value = 0;
  memcpy(&value, Argument, sizeof value);
  RaiseElementEvent(this, kEventActivate, &value);
}

// Asks for the opposite and leaves Value alone: with Value 1 the owner is sent 0, and the switch
// still shows on until 0 is bound.
void CToggleWidget::Activate() {
  UINT32 requested = Value != 0 ? 0 : 1;
  if (ActivationCallback != nullptr) ActivationCallback->Invoke(&requested);
}

void CToggleWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)Y, (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden || Control == nullptr) return;
  const INT32 half = Control->Width / 2;
  // On lies left, off lies right. At width 100 the half is 50: a switch that is on reacts to X =
  // 70, one that is off to X = 30. The half already in force and X = 50 exactly do nothing.
  if ((Value != 0 && X > half) || (Value == 0 && X < half)) Activate();
}

BOOLEAN CToggleWidget::OnKeyAction(UINT32 Action) {
  if (Action == KeyActionSelect) {
    Activate();
    return TRUE;
  }
  return CWidgetBase::OnKeyAction(Action);
}

void CToggleWidget::RaisePointerEvent(UINT32 Kind, UINT32 Argument) {
  if (EventCallback == nullptr || !HasElementRecord(this) || Control == nullptr || !Control->Focusable) return;
  UINT32 argument = Argument;
  RaiseElementEvent(this, Kind, &argument);
}

// The helper returns false for an enter while already hovered, so the owner gets one enter event
// until the pointer has left.
void CToggleWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (StateLookMouseEnter(this, X, Y, Flags, Hit)) RaisePointerEvent(kEventPointerEnter, 0);
}

void CToggleWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (StateLookMouseLeave(this, X, Y, Flags, Hit)) RaisePointerEvent(kEventPointerLeave, 1);
}

void CToggleWidget::OnFocusIn() { StateLookFocusIn(this); }
void CToggleWidget::OnFocusOut() { StateLookFocusOut(this); }

// Hides the switch control, and the legends inside it, rather than the widget's own control as
// StateLookSetState does.
void CToggleWidget::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (SwitchControl == nullptr) return;
  if (NewState == kWidgetHidden) {
    SwitchControl->SetVisible(0);
  } else {
    SwitchControl->SetVisible(1);
    UpdateStateLook();
  }
}

// ---- geometry -------------------------------------------------------------------------------------

void CToggleWidget::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr || SwitchControl == nullptr) return;
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  SwitchControl->SetWidth(InnerControl->Width);
  if (!HasLegends()) return;
  for (CTextLabel* legend : Legends()) {
    if (legend != nullptr && legend->GetControl() != nullptr) legend->GetControl()->SetWidth(SwitchControl->Width / 2);
  }
}

void CToggleWidget::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr || SwitchControl == nullptr) return;
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
  SwitchControl->SetHeight(InnerControl->Height);
}

void CToggleWidget::OnXChanged() {
  if (SwitchControl == nullptr) return;
  SwitchControl->SetX(0);
  if (!HasLegends() || LeftLegend == nullptr || RightLegend == nullptr) return;
  CControl* left = LeftLegend->GetControl();
  CControl* right = RightLegend->GetControl();
  const INT32 w = SwitchControl->Width;
  // Centres the legends on the quarter lines. With a switch 200 wide and legends 40 wide, the left
  // one starts at 50 - 20 = 30 and the right one at 150 - 20 = 130.
  if (left != nullptr) left->SetX(w / 4 - left->Width / 2);
  if (right != nullptr) right->SetX(3 * w / 4 - right->Width / 2);
}

void CToggleWidget::OnYChanged() {
  if (SwitchControl == nullptr) return;
  SwitchControl->SetY(0);
  if (!HasLegends()) return;
  for (CTextLabel* legend : Legends()) {
    CControl* c = legend != nullptr ? legend->GetControl() : nullptr;
    if (c != nullptr) c->SetY(SwitchControl->Height / 2 - c->Height / 2);
  }
}

// ---- attributes and value -------------------------------------------------------------------------

void CToggleWidget::MakeLegendTexts(BOOLEAN Upper) {
  // A text that exists is kept, so the first call settles both the wording and the capitals; later
  // calls just hand the same buffers to the labels again. Mode 1 gives the on and off words, any
  // other mode that shows legends PWM and DC.
  if (LeftText == nullptr) LeftText = LegendText(LegendMode == 1 ? (Upper ? u"ON" : u"On") : u"PWM");
  if (RightText == nullptr) RightText = LegendText(LegendMode == 1 ? (Upper ? u"OFF" : u"Off") : u"DC");
  if (LeftText != nullptr) SetLabelText(LeftLegend, LeftText);
  if (RightText != nullptr) SetLabelText(RightLegend, RightText);
}

void CToggleWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    const UINT32 id = a->Id;
    if (id >= kAttrToggleImageNameFirst && id < kAttrToggleImageNameFirst + kToggleImageCount) {
      for (UINT32 slot = 0; slot < kToggleImageCount; ++slot) {
        // A value shorter than a GUID is skipped, since the copy below reads the full size of one.
        if (kNameOffset[slot] != id - kAttrToggleImageNameFirst || a->Length < sizeof(EFI_GUID)) continue;
        FreePoolAndClear(&ImageName[slot]);
        ImageName[slot] = static_cast<EFI_GUID*>(AllocateZeroedBuffer(sizeof(EFI_GUID)));
        if (ImageName[slot] != nullptr) memcpy(ImageName[slot], a->Value, sizeof(EFI_GUID));
      }
      continue;
    }
    if (id >= kAttrToggleImageFileFirst && id < kAttrToggleImageFileFirst + kToggleImageCount) {
      for (UINT32 slot = 0; slot < kToggleImageCount; ++slot) {
        if (kKeyOffset[slot] != id - kAttrToggleImageFileFirst || a->Length < sizeof(EFI_GUID)) continue;
        if (ImageFileKey[slot] != nullptr) memcpy(ImageFileKey[slot], a->Value, sizeof(EFI_GUID));
      }
      continue;
    }
    UINT64 number = 0;
    if (!ReadAttributeValue(a, &number)) continue;
    if (id == kAttrToggleLegendMode) {
      LegendMode = UINT32(number);
    } else if (id >= kAttrToggleImageIndexFirst && id < kAttrToggleImageIndexFirst + kToggleImageCount) {
      for (UINT32 slot = 0; slot < kToggleImageCount; ++slot) {
        if (kIndexOffset[slot] == id - kAttrToggleImageIndexFirst) ImageIndex[slot] = UINT16(number);
      }
    }
  }
  // The disabled and hover looks switch the image when both values have one, by name or by a
  // non-zero index. With half a pair the flag stays as it was, and a look whose flag is 0 changes
  // the text colour alone.
  if (HasImage(kToggleDisabledOn) && HasImage(kToggleDisabledOff)) LookImageFlags[1] = 1;
  if (HasImage(kToggleHoverOn) && HasImage(kToggleHoverOff)) LookImageFlags[2] = 1;
  // Mode 0 hides the legends and stops here, so the image waits for the next UpdateStateLook, such
  // as the one in BindEngineData.
  if (!HasLegends()) {
    for (CTextLabel* legend : Legends()) {
      if (legend != nullptr && legend->GetControl() != nullptr) legend->GetControl()->SetVisible(0);
    }
    return;
  }
  MakeLegendTexts(FALSE);
  UpdateStateLook();
  OnXChanged();
  OnYChanged();
  OnWidthChanged();
  OnHeightChanged();
}

void CToggleWidget::BindEngineData(VOID* Data) {
  CWidgetBase::BindEngineData(Data);
  // Null data leaves the old value standing; otherwise any non-zero first byte means on, so 2 is
  // stored as 1.
  if (EngineData != nullptr) Value = *static_cast<const UINT8*>(EngineData) != 0;
  if (HasLegends()) MakeLegendTexts(TRUE);
  UpdateStateLook();
}

// ---- look -----------------------------------------------------------------------------------------

void CToggleWidget::ShowByName(UINT32 Slot) {
  // A slot without a name changes neither the picture nor Shown.
  if (SwitchControl == nullptr || ImageName[Slot] == nullptr) return;
  SwitchControl->SetImageFromFvFile(ImageName[Slot], 0);
  SwitchControl->SetShowImage(1);
  Shown = INT32(Slot);
}

void CToggleWidget::ShowByKey(UINT32 Slot) {
  if (SwitchControl == nullptr || ImageFileKey[Slot] == nullptr) return;
  SwitchControl->SetImageFromFvFile(ImageFileKey[Slot], ImageIndex[Slot]);
  SwitchControl->SetShowImage(1);
  Shown = INT32(Slot);
}

void CToggleWidget::ShowByNameOrKey(UINT32 On, UINT32 Off) {
  const UINT32 slot = Value != 0 ? On : Off;
  // One name alone is not enough: if just the On slot has a name, both values are shown by key, so
  // the two pictures of a look come from the same kind of source.
  if (ImageName[On] != nullptr && ImageName[Off] != nullptr) {
    ShowByName(slot);
  } else {
    ShowByKey(slot);
  }
}

// The first matching case wins: disabled, then hovered and focused, hovered, focused, and last the
// plain look. A new look must be placed with this order in mind.
void CToggleWidget::UpdateStateLook() {
  UINT32 colour = TextColour[kLookNormal];
  if (State == kWidgetDisabled || ClassFlag) {
    if (LookImageFlags[1]) ShowByNameOrKey(kToggleDisabledOn, kToggleDisabledOff);
    colour = TextColour[kLookDisabled];
  } else if (Hover == 1 && Focused) {
    if (ImageName[kToggleHoverFocusedOn] != nullptr && ImageName[kToggleHoverFocusedOff] != nullptr) {
      ShowByName(Value != 0 ? kToggleHoverFocusedOn : kToggleHoverFocusedOff);
    } else if (ImageIndex[kToggleHoverFocusedOn] != 0 && ImageIndex[kToggleHoverFocusedOff] != 0) {
      ShowByKey(Value != 0 ? kToggleHoverFocusedOn : kToggleHoverFocusedOff);
    }
    colour = TextColour[kLookHoverFocused];
  } else if (Hover == 1) {
    if (LookImageFlags[2]) ShowByNameOrKey(kToggleHoverOn, kToggleHoverOff);
    colour = TextColour[kLookHover];
  } else if (Focused) {
    ShowByNameOrKey(kToggleFocusedOn, kToggleFocusedOff);
    colour = TextColour[kLookFocused];
  } else if (Value != 0) {
    // A switch that is on and has no name of its own borrows the name of the off picture before it
    // tries its key.
    if (ImageName[kToggleNormalOn] != nullptr) {
      ShowByName(kToggleNormalOn);
    } else if (ImageName[kToggleNormalOff] != nullptr) {
      ShowByName(kToggleNormalOff);
    } else {
      ShowByKey(kToggleNormalOn);
    }
  } else if (ImageName[kToggleNormalOff] != nullptr) {
    ShowByName(kToggleNormalOff);
  } else {
    ShowByKey(kToggleNormalOff);
  }
  for (CTextLabel* legend : Legends()) {
    CControl* c = legend != nullptr ? legend->GetControl() : nullptr;
    // Colour 0 means that none was set, so the legend keeps the one it has, at first
    // kToggleLegendColour.
    if (c != nullptr && colour != 0 && colour != c->TextColour) c->SetTextColour(colour);
  }
}
