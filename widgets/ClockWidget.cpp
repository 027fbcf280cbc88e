/*
 * Shows time, date and weekday in three labels beside an icon button, and raises one activation
 * event for a click on the clock, a click on the button or the activating key. The constructor
 * builds the labels and the button and then registers a timer callback; Layout places the labels
 * and fills in first texts, and Refresh reads the clock again and updates them. The widget owns
 * the text buffers while the labels merely point at them, so a buffer may be freed only after its
 * label shows another text or is gone. Hover and focus choose the text colour in UpdateStateLook.
 */
#include "widgets/ClockWidget.h"

#include <cstring>

#include "EngineServices.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "textui/DateTimeFields.h"
#include "uefi/UefiSpec.h"
#include "widgets/ElementEvent.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/TypedValue.h"
#include "widgets/WidgetAttributes.h"

namespace {

constexpr const CHAR16* kWeekdayNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                            u"Thursday", u"Friday", u"Saturday"};

// The icon slots that give the button its image: normal, focused and disabled.
constexpr UINT32 kClockIconSlots[3] = {0, 1, 4};

// FALSE means there is no usable time; Layout and Refresh then keep the time and weekday texts
// already shown.
BOOLEAN ReadClock(EFI_TIME* Time) {
  EFI_RUNTIME_SERVICES* rt = PlatformServices.RuntimeServices;
  if (rt == nullptr || rt->GetTime == nullptr) return FALSE;
  memset(Time, 0, sizeof *Time);
  return !EFI_ERROR(rt->GetTime(Time, nullptr));
}

CTextLabel* NewLabel(CControl* Parent, INT32 Size) {
  auto* label = new CTextLabel(Parent);
  if (label == nullptr) return nullptr;
  label->Release();  // its control keeps it
  label->FontSize = Size;
  label->HorizontalAlign = 1;
  label->MultiLine = 0;
  label->WordWrap = 0;
  if (CControl* control = label->GetControl()) control->SetTextColour(kClockTextColour);
  return label;
}

void Place(CTextLabel* Label, INT32 X, INT32 Y, INT32 W, INT32 H) {
  CControl* control = Label != nullptr ? Label->GetControl() : nullptr;
  if (control == nullptr) return;
  control->SetX(X);
  control->SetY(Y);
  control->SetWidth(W);
  control->SetHeight(H);
}

}  // namespace

CClockWidget::CClockWidget(CControl* Parent) : CWidgetBase(Parent) {
  RefreshTick.Owner = this;
  if (InnerControl != nullptr) {
    TimeLabel = NewLabel(InnerControl, ScaleToScreenY(kClockTimeTextSize));
    DateLabel = NewLabel(InnerControl, ScaleToScreenY(kClockSmallTextSize));
    WeekdayLabel = NewLabel(InnerControl, ScaleToScreenY(kClockSmallTextSize));
  }
  // Activate refuses a control that is not focusable, so without this neither the key nor a click
  // would raise the event.
  if (Control != nullptr) Control->SetFocusable(1);
  if (InnerControl != nullptr) {
    Button = new CSettingRowWidget(InnerControl);
    if (Button != nullptr) {
      Button->Release();  // its control keeps it
      // The clock passes itself as the button's node so that OnButtonEvent gets it back as Record.
      // The pointer is no real UiElementNode and may only be cast back to CClockWidget.
      Button->SetElementNode(reinterpret_cast<UiElementNode*>(this));
      Button->SetEventCallback(reinterpret_cast<VOID*>(&CClockWidget::OnButtonEvent));
      // The button is never focused itself: its click activates all the same, and it tells of the
      // pointer passing over it (which activates nothing).
      Button->AlwaysActivate = 1;
      Button->HoverEvents = 1;
      if (CControl* button = Button->GetControl()) {
        button->SetWidth(ScaleToScreenX(kClockButtonSize));
        button->SetHeight(ScaleToScreenY(kClockButtonSize));
        button->SetX(ScaleToScreenX(kClockButtonX));
        button->SetY(0);
      }
    }
  }
  // Registered last, when the labels and the button have been set up, so that a tick finds a
  // finished widget.
  TimerEntry = AddTimerCallback(GetTimerScheduler(), &RefreshTick, 1);
}

// The callback is removed before the texts are freed, since a later tick would work on a dead
// widget.
CClockWidget::~CClockWidget() {
  // Without an entry of its own the scheduler is left alone.
  if (TimerEntry != kNoTimerCallback) RemoveTimerCallback(GetTimerScheduler(), TimerEntry);
  TimerEntry = kNoTimerCallback;
  RefreshTick.Owner = nullptr;
  // The labels died with the control before this sink: nothing shows the texts any more.
  FreePoolAndClear(&DateText);
  FreePoolAndClear(&TimeText);
  FreePoolAndClear(&WeekdayText);
}

// ---- events to the owner --------------------------------------------------------------------------

void CClockWidget::Activate() {
  if (Control == nullptr || !Control->Focusable || !HasElementRecord(this)) return;
  RaiseElementEvent(this, kEventActivate, nullptr);
}

// Any event other than the pointer entering or leaving activates the clock, and so does a null
// event.
VOID EFIAPI CClockWidget::OnButtonEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  (void)Data;
  auto* clock = reinterpret_cast<CClockWidget*>(Record);
  if (clock == nullptr) return;
  // The pointer passing over the button activates nothing.
  if (Event != nullptr && (Event->Kind == kEventPointerEnter || Event->Kind == kEventPointerLeave)) return;
  clock->Activate();
}

// The action counts as handled even when Activate raises nothing, for example without an element
// record; other actions go to the base class.
BOOLEAN CClockWidget::OnKeyAction(UINT32 Action) {
  if (Action == 9) {
    Activate();
    return TRUE;
  }
  return CWidgetBase::OnKeyAction(Action);
}

void CClockWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  Activate();
}

void CClockWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  // A repeated enter while already hovering stops here, so neither the base class nor the parent
  // is told twice.
  if (State == kWidgetDisabled || State == kWidgetHidden || Hover == 1) return;
  CWidgetBase::OnMouseEnter(X, Y, Flags, Hit);
  // Hover has to be set before UpdateStateLook, which picks the colour from it.
  Hover = 1;
  UpdateStateLook();
  if (Control != nullptr && Control->GetParent() != nullptr) Control->GetParent()->OnMouseEnter(X, Y, Flags, Hit);
}

void CClockWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  CWidgetBase::OnMouseLeave(X, Y, Flags, Hit);
  Hover = 0;
  UpdateStateLook();
  if (Control != nullptr && Control->GetParent() != nullptr) Control->GetParent()->OnMouseLeave(X, Y, Flags, Hit);
}

void CClockWidget::OnFocusIn() {
  // The base call goes first because UpdateStateLook reads Focused, which this class does not set
  // itself.
  CWidgetBase::OnFocusIn();
  UpdateStateLook();
}

void CClockWidget::OnFocusOut() {
  CWidgetBase::OnFocusOut();
  UpdateStateLook();
}

// ---- state and look -------------------------------------------------------------------------------

void CClockWidget::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (Button != nullptr) Button->SetState(NewState);
  if (Control != nullptr) Control->SetVisible(NewState != kWidgetHidden);
}

CControl* CClockWidget::GetChildParentView() { return DateLabel != nullptr ? DateLabel->GetControl() : nullptr; }

void CClockWidget::UpdateStateLook() {
  // Hover wins over focus, and focus over the normal look. A colour of 0 counts as not given and
  // leaves the labels with the colour they have.
  const UINT32 colour = Hover == 1 ? TextColour[kLookHover]
                        : Focused  ? TextColour[kLookFocused]
                                   : TextColour[kLookNormal];
  CTextLabel* labels[] = {DateLabel, TimeLabel, WeekdayLabel};
  for (CTextLabel* label : labels) {
    CControl* control = label != nullptr ? label->GetControl() : nullptr;
    if (control != nullptr && colour != 0 && colour != control->TextColour) control->SetTextColour(colour);
  }
  if (Control != nullptr) Control->Redraw();
}

// ---- attributes, layout and refresh ---------------------------------------------------------------

void CClockWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  CControl* button = Button != nullptr ? Button->GetControl() : nullptr;
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    for (UINT32 slot : kClockIconSlots) {
      if (a->Id != kAttrIconFileFirst + slot && a->Id != kAttrIconIndexFirst + slot) continue;
      const WidgetImageId& icon = ExtraImageId[slot];
      // An image needs both a file and a nonzero index, so a slot for which just one of them is
      // known leaves the button's image alone.
      if (button == nullptr || icon.File == nullptr || icon.Index == 0) continue;
      button->SetShowImage(1);
      button->SetImageFromFvFile(icon.File, icon.Index);
    }
  }
  if (FontFile != nullptr) {
    CTextLabel* labels[] = {DateLabel, TimeLabel, WeekdayLabel};
    for (CTextLabel* label : labels) {
      if (label != nullptr) label->FontFile = FontFile;
    }
  }
  Layout();
}

// Takes over Text: it is either freed here or kept in Slot. A null Text, as after a failed
// allocation, leaves the label and its old text untouched.
void CClockWidget::ReplaceText(CTextLabel* Label, CHAR16** Slot, CHAR16* Text) {
  if (Text == nullptr) return;
  // The length plus one takes in the terminator; without it a new "12" would count as equal to an
  // old "125" and not be shown.
  if (*Slot != nullptr && CompareWideStringN(*Slot, Text, WideStringLength(Text) + 1) == 0) {
    // The same text: the label is not measured and drawn again for nothing.
    FreePoolAndClear(&Text);
    return;
  }
  // The new text is shown before the old goes: the label keeps the pointer.
  SetLabelText(Label, Text);
  FreePoolAndClear(Slot);
  *Slot = Text;
}

void CClockWidget::Layout() {
  if (Control == nullptr) return;
  const INT32 h = Control->Height;
  EFI_TIME now = {};
  const BOOLEAN read = ReadClock(&now);
  // Weekday is set only from a successful read, so a failed one keeps the earlier day.
  if (read) Weekday = ComputeWeekday(&now);
  const INT32 lineHeight = ScaleToScreenY(kClockLineHeight);
  const INT32 timeHeight = ScaleToScreenY(kClockTimeHeight);
  // The date line shows its placeholder until the first tick.
  SetLabelText(DateLabel, kClockStartDate);
  // Freed after the label has moved to the placeholder, as it pointed here until then. The null
  // slot also makes the next Refresh show the date even if it has not changed; with the old text
  // still stored, ReplaceText would skip it and the placeholder would stay.
  FreePoolAndClear(&DateText);
  Place(DateLabel, 0, ScaleToScreenY(h / 4 - lineHeight / 2 + 4), ScaleToScreenX(kClockLeftWidth), lineHeight);
  if (read) {
    // Starting from null means that a formatter which delivers nothing leaves the old time on
    // show.
    CHAR16* time = nullptr;
    FormatTimeValue(&now, &time, kValueTime, TRUE);
    ReplaceText(TimeLabel, &TimeText, time);
    ReplaceText(WeekdayLabel, &WeekdayText, DuplicateWideString(kWeekdayNames[Weekday % 7]));
  }
  // The time stands in its own column to the right of the date and weekday lines, starting where
  // their width ends.
  Place(TimeLabel, ScaleToScreenX(kClockLeftWidth), ScaleToScreenY(h / 2 - timeHeight / 2 - 2),
        ScaleToScreenX(kClockTimeWidth), timeHeight);
  Place(WeekdayLabel, 0, ScaleToScreenY(h / 4 + h / 2 - lineHeight / 2), ScaleToScreenX(kClockLeftWidth), lineHeight);
}

// Can run at every tick at little cost: ReplaceText drops a text equal to the one shown, so the
// date and weekday labels are touched only when their text changes.
void CClockWidget::Refresh() {
  EFI_TIME now = {};
  if (!ReadClock(&now)) return;
  Weekday = ComputeWeekday(&now);
  CHAR16* date = nullptr;
  FormatTypedValue(&now, &date, kValueDate, kDisplaySignedDecimal);
  ReplaceText(DateLabel, &DateText, date);
  CHAR16* time = nullptr;
  FormatTimeValue(&now, &time, kValueTime, TRUE);
  ReplaceText(TimeLabel, &TimeText, time);
  // DuplicateWideString is needed because ReplaceText frees what it is given, which must not
  // happen to the constant names. The modulo keeps the index within the seven names, 0 being
  // Sunday.
  ReplaceText(WeekdayLabel, &WeekdayText, DuplicateWideString(kWeekdayNames[Weekday % 7]));
}
