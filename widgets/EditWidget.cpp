/*
 * Turns typed keys into a bounded text buffer and that buffer into a value reported to the owner.
 * The value type and descriptor must be bound first, since they set the lengths and display base
 * that BindEngineData uses to allocate and fill the buffers. OnKeyAction then edits EditBuffer and
 * Length and finishes through ShowBuffer, while Commit checks the text and raises the activation
 * event. ShownText is the fallback that rejected or emptied input returns to. Editing marks a
 * running edit, so that its first change can be told from later ones.
 */
#include "widgets/EditWidget.h"

#include <cstring>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/ElementEvent.h"
#include "widgets/LabelWidget.h"
#include "widgets/StateLook.h"
#include "widgets/TypedValue.h"
#include "widgets/WidgetAttributes.h"
#include "widgets/WidgetSeams.h"

UINT8 gEditStepDirection = 0;

namespace {

// Both tests rely on the value type constants of each group being consecutive.
BOOLEAN IsUnsignedType(UINT32 Type) { return Type >= kValueU8 && Type <= kValueU64; }
BOOLEAN IsSignedType(UINT32 Type) { return Type >= kValueI8 && Type <= kValueI64; }

// Wipes a text of the edit before it goes: it may be a password.
VOID WipeAndFree(CHAR16** Text) {
  if (Text == nullptr || *Text == nullptr) return;
  // Covers the text up to and including its terminator. Anything stored behind the first zero is
  // not reached, which is why the edit buffers are wiped by their full size instead.
  SecureZeroMem(*Text, (WideStringLength(*Text) + 1) * sizeof(CHAR16));
  FreePoolAndClear(Text);
}

// Wipes a buffer of Count characters and frees it.
VOID WipeAndFreeBuffer(CHAR16** Buffer, UINTN Count) {
  if (Buffer == nullptr || *Buffer == nullptr) return;
  SecureZeroMem(*Buffer, Count * sizeof(CHAR16));
  FreePoolAndClear(Buffer);
}

// A null Text gives an allocated empty string. The zeroed allocation supplies the terminator; the
// result is null when the allocation fails, and the caller frees it.
CHAR16* CopyText(const CHAR16* Text) {
  const UINTN length = Text != nullptr ? WideStringLength(Text) : 0;
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 1) * sizeof(CHAR16)));
  if (copy != nullptr && length != 0) memcpy(copy, Text, length * sizeof(CHAR16));
  return copy;
}

}  // namespace

CEditWidget::CEditWidget(CControl* Parent) : CWidgetBase(Parent) {
  FillColour = FillByState[kLookNormal];
  BorderColour = 0x33FFFFFF;
  if (Control != nullptr) {
    Control->SetDrawShadow(1);
    Control->SetDrawBorder(1);
    Control->SetDrawFill(1);
    Control->SetFocusable(1);
  }
  // Without an inner control TextObject stays null, so later methods test it before use.
  if (InnerControl == nullptr) return;
  TextObject = new CTextLabel(InnerControl);
  if (TextObject == nullptr) return;
  TextObject->Release();  // its control keeps it
  TextObject->FontSize = ScaleToScreenY(kWidgetTextSize);
  TextObject->VerticalAlign = 0;
  if (CControl* text = TextObject->GetControl()) text->SetAcceptsPointer(0);
}

CEditWidget::~CEditWidget() {
  // The text object died with the control before this sink.
  TextObject = nullptr;
  FreeBuffers();
  WipeAndFree(&ShownText);
  // The bound value of a password is the password: wiped before the base frees it.
  if (IsPassword() && EngineData != nullptr) WipeAndFree(reinterpret_cast<CHAR16**>(&EngineData));
}

BOOLEAN CEditWidget::IsPassword() const { return UINT32(AuxValue) == kValuePassword; }

const CHAR16* CEditWidget::GetShownBuffer() const { return TextObject != nullptr ? TextObject->Text : nullptr; }

// The buffer sizes are taken from MaxLength, so this has to run before MaxLength changes;
// otherwise the wipe would cover the wrong number of characters.
void CEditWidget::FreeBuffers() {
  // The text object may show a buffer: it shows an empty text before the buffer goes.
  SetLabelText(TextObject, u"");
  WipeAndFreeBuffer(&EditBuffer, UINTN(MaxLength) + 1);
  WipeAndFreeBuffer(&MaskBuffer, UINTN(MaxLength) + 1);
  Length = 0;
}

// ---- lengths --------------------------------------------------------------------------------------

BOOLEAN CEditWidget::ReadRange(INT64* Minimum, INT64* Maximum, UINT64* StepSize) const {
  // The descriptor starts with its kind, which decides which of the four layouts is copied out. A
  // text descriptor falls to the default case and gives FALSE.
  if (OptionList == nullptr) return FALSE;
  UINT32 kind = 0;
  memcpy(&kind, OptionList, sizeof kind);
  // Signed ranges are sign-extended from their own width: a stored 8-bit 0x80 becomes -128 in a
  // signed range and 128 in an unsigned one.
  const BOOLEAN isSigned = kind >= kDescRangeI8 && kind <= kDescRangeI64;
  switch (kind) {
    case kDescRangeI8:
    case kDescRangeU8: {
      Range8Descriptor r;
      memcpy(&r, OptionList, sizeof r);
      *Minimum = isSigned ? INT64(INT8(r.Minimum)) : INT64(r.Minimum);
      *Maximum = isSigned ? INT64(INT8(r.Maximum)) : INT64(r.Maximum);
      *StepSize = r.Step;
      return TRUE;
    }
    case kDescRangeI16:
    case kDescRangeU16: {
      Range16Descriptor r;
      memcpy(&r, OptionList, sizeof r);
      *Minimum = isSigned ? INT64(INT16(r.Minimum)) : INT64(r.Minimum);
      *Maximum = isSigned ? INT64(INT16(r.Maximum)) : INT64(r.Maximum);
      *StepSize = r.Step;
      return TRUE;
    }
    case kDescRangeI32:
    case kDescRangeU32: {
      Range32Descriptor r;
      memcpy(&r, OptionList, sizeof r);
      *Minimum = isSigned ? INT64(INT32(r.Minimum)) : INT64(r.Minimum);
      *Maximum = isSigned ? INT64(INT32(r.Maximum)) : INT64(r.Maximum);
      *StepSize = r.Step;
      return TRUE;
    }
    // A 64-bit unsigned bound above the INT64 maximum comes back negative here, so callers must
    // cast unsigned bounds back to UINT64 before comparing them.
    case kDescRangeI64:
    case kDescRangeU64: {
      Range64Descriptor r;
      memcpy(&r, OptionList, sizeof r);
      *Minimum = INT64(r.Minimum);
      *Maximum = INT64(r.Maximum);
      *StepSize = r.Step;
      return TRUE;
    }
    default: return FALSE;
  }
}

void CEditWidget::ComputeLengths() {
  const UINT32 type = UINT32(AuxValue);
  if (OptionList == nullptr) return;
  UINT32 kind = 0;
  memcpy(&kind, OptionList, sizeof kind);
  // Lengths of zero remain when the type and the descriptor kind do not match. BindEngineData then
  // allocates no buffer, and the field takes no typing.
  MinLength = MaxLength = 0;
  if (IsIntegerValueType(type)) {
    INT64 minimum = 0, maximum = 0;
    UINT64 step = 0;
    if (!ReadRange(&minimum, &maximum, &step)) return;
    const UINT8* bytes = static_cast<const UINT8*>(OptionList);
    UINT8 base = 0;
    // The display base sits at a different offset in each range layout, because the fields before
    // it grow with the value width.
    const UINTN baseAt = kind == kDescRangeI8 || kind == kDescRangeU8     ? offsetof(Range8Descriptor, DisplayBase)
                         : kind == kDescRangeI16 || kind == kDescRangeU16 ? offsetof(Range16Descriptor, DisplayBase)
                         : kind == kDescRangeI32 || kind == kDescRangeU32 ? offsetof(Range32Descriptor, DisplayBase)
                                                                          : offsetof(Range64Descriptor, DisplayBase);
    base = bytes[baseAt];
    DisplayBase = base;
    // Room for either end of the range (a negative minimum has its sign); a number is judged by
    // the range, so it needs only one character.
    const UINT16 low = CountValueDigits(&minimum, base, type);
    // For a signed decimal range of -128 to 127 the low end needs four characters and the high end
    // three, so MaxLength becomes 4.
    const UINT16 high = CountValueDigits(&maximum, base, type);
    MaxLength = low > high ? low : high;
    if (MaxLength == 0) MaxLength = 1;
    MinLength = 1;
  } else if ((type == kValueString || type == kValuePassword) && kind == kDescTextLimits) {
    TextLimitsDescriptor limits;
    memcpy(&limits, OptionList, sizeof limits);
    // Here the length limits are the whole check: Commit compares a string against them and looks
    // at nothing else.
    MinLength = limits.MinimumLength;
    MaxLength = limits.MaximumLength;
  }
}

void CEditWidget::SetAuxValue(INT32 Value) {
  // The old buffers go while the old MaxLength still describes them. They are not allocated again
  // here, so a value has to be bound after a change of type.
  if (UINT32(Value) != UINT32(AuxValue)) FreeBuffers();
  CWidgetBase::SetAuxValue(Value);
  ComputeLengths();
}

void CEditWidget::BindOptionList(VOID* Descriptor) {
  // Drops the buffers even when the same descriptor is bound again; BindEngineData must follow
  // before the field can be edited.
  FreeBuffers();
  CWidgetBase::BindOptionList(Descriptor);
  ComputeLengths();
}

// ---- attributes and value -------------------------------------------------------------------------

void CEditWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (text == nullptr || Control == nullptr) return;
  UINT64 number = 0;
  if (ReadAttributeNumber(List, kAttrAlignment, &number)) TextObject->VerticalAlign = INT32(number);
  if (ReadAttributeNumber(List, kAttrEditTextX, &number)) text->SetX(INT32(number));
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    // The presence of the attribute is enough; its value is not looked at.
    if (a->Id == kAttrEditCommitOnChange) CommitOnChange = 1;
  }
  TextObject->FontFile = FontFile;
  // A size given by the layout replaces the scaled default set in the constructor.
  if (ExtraNumber != 0) TextObject->FontSize = ExtraNumber;
  if (TextColour[kLookNormal] != 0) text->SetTextColour(TextColour[kLookNormal]);
  if (BackgroundColour[kLookNormal] == 0) Control->SetBackgroundColour(0);
}

// Text must not point into EditBuffer, which is cleared before the copy. With MaxLength 4 and the
// text "12", EditBuffer holds "12" and three zeros, MaskBuffer holds two mask characters and three
// zeros, and Length is 2.
void CEditWidget::FillBuffer(const CHAR16* Text) {
  if (EditBuffer == nullptr) return;
  UINTN length = Text != nullptr ? WideStringLength(Text) : 0;
  if (length > MaxLength) length = MaxLength;
  // The whole buffer is cleared, not just the used part, so no tail of a longer earlier text stays
  // behind.
  SecureZeroMem(EditBuffer, (UINTN(MaxLength) + 1) * sizeof(CHAR16));
  if (length != 0) memcpy(EditBuffer, Text, length * sizeof(CHAR16));
  if (MaskBuffer != nullptr) {
    for (UINTN i = 0; i <= MaxLength; ++i) MaskBuffer[i] = i < length ? MaskChar : 0;
  }
  Length = UINT16(length);
}

void CEditWidget::ShowBuffer() {
  if (EditBuffer == nullptr) return;
  // Typing and backspace only move Length and leave the terminator to this line. After a backspace
  // the zero also overwrites the removed character. Length is at most MaxLength, so the index
  // stays inside the MaxLength + 1 characters.
  EditBuffer[Length] = 0;
  if (IsPassword()) {
    if (MaskBuffer == nullptr) return;
    MaskBuffer[Length] = 0;
    SetLabelText(TextObject, MaskBuffer);
  } else {
    SetLabelText(TextObject, EditBuffer);
  }
}

void CEditWidget::ShowShownText() {
  // A password is never shown: its mask is.
  if (IsPassword()) {
    ShowBuffer();
    return;
  }
  if (ShownText != nullptr) SetLabelText(TextObject, ShownText);
}

void CEditWidget::RestoreFromShownText() {
  // A null ShownText empties the buffer.
  FillBuffer(ShownText);
  ShowBuffer();
}

void CEditWidget::BindEngineData(VOID* Data) {
  FreeBuffers();
  // The old password is wiped before the base class takes the new pointer. When the same pointer
  // is bound again it must survive, as it is also the new value.
  if (IsPassword() && EngineData != nullptr && EngineData != Data) {
    WipeAndFree(reinterpret_cast<CHAR16**>(&EngineData));
  }
  CWidgetBase::BindEngineData(Data);
  if (EngineData == nullptr) return;
  CHAR16* text = nullptr;
  FormatTypedValue(EngineData, &text, UINT32(AuxValue), DisplayBase);
  // The text is formatted first and the old one freed afterwards; ShownText takes ownership of the
  // new one.
  WipeAndFree(&ShownText);
  ShownText = text;
  // The extra character is for the terminator. A mask is allocated for passwords alone, and
  // FillBuffer fills both buffers together.
  if (MaxLength > 0) {
    EditBuffer = static_cast<CHAR16*>(AllocateZeroedBuffer((UINTN(MaxLength) + 1) * sizeof(CHAR16)));
    if (IsPassword()) MaskBuffer = static_cast<CHAR16*>(AllocateZeroedBuffer((UINTN(MaxLength) + 1) * sizeof(CHAR16)));
    FillBuffer(ShownText);
  }
  if (IsPassword()) {
    ShowBuffer();
  } else if (ShownText != nullptr) {
    SetLabelText(TextObject, ShownText);
  }
  CControl* textControl = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (textControl == nullptr || Control == nullptr) return;
  // When the text sizes itself, the field follows it: a text 20 high with a MarginY of 4 makes the
  // field 28 high.
  if (textControl->AutoHeight) Control->SetHeight(textControl->Height + 2 * MarginY);
  if (textControl->AutoWidth) Control->SetWidth(textControl->Width + 2 * MarginX);
}

// ---- geometry, state and look ---------------------------------------------------------------------

void CEditWidget::OnWidthChanged() {
  CWidgetBase::OnWidthChanged();
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  // The text gets what is left to the right of its own offset: an inner width of 200 and an X of
  // 10 leave 190.
  if (text != nullptr && InnerControl != nullptr && !text->AutoWidth) text->SetWidth(InnerControl->Width - text->X);
}

void CEditWidget::OnHeightChanged() {
  CWidgetBase::OnHeightChanged();
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (text != nullptr && InnerControl != nullptr && !text->AutoHeight) text->SetHeight(InnerControl->Height);
}

void CEditWidget::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (NewState != kWidgetHidden) UpdateStateLook();
}

void CEditWidget::UpdateStateLook() {
  if (Control == nullptr) return;
  // Disabled wins over hover, and hover over focus. The frame has a look of its own for hover with
  // focus, while background and text colour then use the plain hover look.
  UINT32 look = kLookNormal, frame = kLookNormal;
  if (State == kWidgetDisabled) {
    look = frame = kLookDisabled;
  } else if (Hover == 1) {
    look = kLookHover;
    frame = Focused ? kLookHoverFocused : kLookHover;
  } else if (Focused) {
    look = frame = kLookFocused;
  }
  const UINT32 background = BackgroundColour[look];
  // A zero background means that the look defines none, so the current one stays. The normal look
  // is the exception: there zero is applied, which removes the background of an earlier look.
  if (background != Control->BackgroundColour && (background != 0 || look == kLookNormal)) {
    Control->SetBackgroundColour(background);
  }
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (text != nullptr && TextColour[look] != 0 && TextColour[look] != text->TextColour) {
    text->SetTextColour(TextColour[look]);
  }
  // The frame colours are plain fields, so the control has to be told to redraw, and this is done
  // only when one of them changed.
  if (FillByState[frame] != FillColour || BorderByState[frame] != BorderColour) {
    FillColour = FillByState[frame];
    BorderColour = BorderByState[frame];
    Control->Redraw();
  }
}

// ---- pointer and focus ----------------------------------------------------------------------------

void CEditWidget::StopBridge() {
  gWidgetSetupSeams.StopGopBridge();
  StartedBridge = 0;
}

void CEditWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  if (gWidgetSetupSeams.InstallGopBridge()) {
    // Only a number shown in decimal selects the first mode; hexadecimal numbers, strings and
    // passwords share the other.
    const BOOLEAN decimal = IsIntegerValueType(UINT32(AuxValue)) &&
                            (DisplayBase == kDisplaySignedDecimal || DisplayBase == kDisplayUnsignedDecimal);
    gWidgetSetupSeams.SetGopBridgeInputMode(decimal ? 1 : 3);
    // A bridge that is already switched on is just raised. Otherwise it is started unless it is
    // shown, and raised only if the start succeeded.
    if (gWidgetSetupSeams.GopBridgeSwitchedOn()) {
      gWidgetSetupSeams.RaiseGopBridgeSurface();
    } else if (!gWidgetSetupSeams.GopBridgeShown()) {
      if (!EFI_ERROR(gWidgetSetupSeams.StartGopBridge())) {
        gWidgetSetupSeams.RaiseGopBridgeSurface();
        StartedBridge = 1;
      }
    }
  }
  UpdateStateLook();
}

void CEditWidget::OnReleaseElsewhere(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  // The bridge stays while it holds the pointer, because a release there also counts as elsewhere
  // for this field.
  if (!gWidgetSetupSeams.GopBridgeHoldsPointer()) StopBridge();
  if (CommitOnChange && Editing) {
    // Commits as if the select key had been pressed. Editing is cleared afterwards as well, since
    // that key does nothing when there is no buffer.
    OnKeyAction(KeyActionSelect);
    Editing = 0;
  }
  UpdateStateLook();
}

void CEditWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseEnter(this, X, Y, Flags, Hit);
}

void CEditWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseLeave(this, X, Y, Flags, Hit);
}

void CEditWidget::OnFocusIn() { StateLookFocusIn(this); }

void CEditWidget::OnFocusOut() {
  CWidgetBase::OnFocusOut();
  // An emptied field gets its previous text back before the commit below. Without this, an empty
  // number would fall short of MinLength and bring up the error box.
  if (EditBuffer != nullptr && Length == 0) RestoreFromShownText();
  if (CommitOnChange && Editing) {
    OnKeyAction(KeyActionSelect);
    Editing = 0;
  }
  UpdateStateLook();
  StopBridge();
}

// ---- keys -----------------------------------------------------------------------------------------

void CEditWidget::RaiseEditStarted() {
  // Callers must raise this before they set Editing, or the owner never hears of the edit.
  if (!Editing) RaiseElementEvent(this, kEventEditStarted, nullptr);
}

CHAR16 CEditWidget::OfferPasswordKey(UINT32 Action, CHAR16 Character) {
  CHAR16 character = Character;
  // The owner gets the address of the local copy and may change it during the event; what it
  // leaves there is the result.
  RaiseElementEvent(this, Action, &character);
  return character;
}

// TRUE means that the key was consumed, not that a character was added: a full buffer or an
// unsuitable character for a number also gives TRUE.
BOOLEAN CEditWidget::TypeCharacter(CHAR16 Character, UINT32 Action) {
  if (EditBuffer == nullptr) return FALSE;
  if (Character == 0) return FALSE;
  RaiseEditStarted();
  // In a commit-on-change field the first key replaces the old text: with "12" shown, typing 5
  // gives "5", not "125". The test must come before Editing is set.
  if (!Editing && CommitOnChange) {
    Length = 0;
    FillBuffer(nullptr);
  }
  Editing = 1;
  if (Length >= MaxLength) return TRUE;
  const UINT32 type = UINT32(AuxValue);
  CHAR16 c = Character;
  if (IsPassword()) {
    // The owner may replace the key or cancel it: a cancelled key adds nothing, not even a mask.
    c = OfferPasswordKey(Action, Character);
    if (c == 0 || c == kEditCancelledKey) return TRUE;
    if (MaskBuffer != nullptr) MaskBuffer[Length] = MaskChar;
    EditBuffer[Length++] = c;
    return TRUE;
  }
  if (type == kValueString) {
    EditBuffer[Length++] = c;
    return TRUE;
  }
  // A number takes digits, and hexadecimal letters when shown in that base. A minus sign does not
  // pass here; OnKeyAction adds it itself.
  if (c >= u'0' && c <= u'9') {
    EditBuffer[Length++] = c;
  } else if (DisplayBase == kDisplayHex && ((c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'))) {
    // Lower-case hexadecimal letters are stored in upper case, so 'b' becomes 'B'.
    EditBuffer[Length++] = c >= u'a' ? CHAR16(c - u'a' + u'A') : c;
  }
  return TRUE;
}

BOOLEAN CEditWidget::Step(BOOLEAN Up) {
  const UINT32 type = UINT32(AuxValue);
  if (ShownText == nullptr || EditBuffer == nullptr) return TRUE;
  RaiseEditStarted();
  VOID* parsed = nullptr;
  // The step starts from ShownText, not from the characters in the edit buffer.
  ParseTypedValue(ShownText, &parsed, type, DisplayBase);
  INT64 minimum = 0, maximum = 0;
  UINT64 step = 0;
  if (parsed == nullptr || !ReadRange(&minimum, &maximum, &step)) {
    FreePoolAndClear(&parsed);
    return TRUE;
  }
  INT64 value = 0;
  memcpy(&value, parsed, sizeof value);
  FreePoolAndClear(&parsed);
  // No wrap at either end, for unsigned and signed ranges alike.
  if (IsUnsignedType(type)) {
    const UINT64 v = UINT64(value), lo = UINT64(minimum), hi = UINT64(maximum);
    // The remaining distance is compared with the step, so the sum cannot overflow. In a range of
    // 0 to 255 with step 16, the value 240 has only 15 left and stays at 240.
    if (Up && v <= hi && hi - v >= step) value = INT64(v + step);
    if (!Up && v >= lo && v - lo >= step) value = INT64(v - step);
  } else {
    if (Up && value <= maximum && UINT64(maximum - value) >= step) value = INT64(UINT64(value) + step);
    // The same distance test for signed values: with a minimum of -128 and step 10, the value -120
    // has 8 left and stays.
    if (!Up && value >= minimum && UINT64(value - minimum) >= step) value = INT64(UINT64(value) - step);
  }
  CHAR16* text = nullptr;
  // The value was widened to 64 bits, so it is formatted as the 64-bit type of the same
  // signedness.
  FormatTypedValue(&value, &text, IsUnsignedType(type) ? kValueU64 : kValueI64, DisplayBase);
  if (text != nullptr && WideStringLength(text) <= MaxLength) {
    WipeAndFree(&ShownText);
    // ShownText takes over the new text here; in the other branch the text is freed and the old
    // number stays.
    ShownText = text;
    FillBuffer(ShownText);
  } else {
    WipeAndFree(&text);
  }
  if (CommitOnChange) Commit();
  return TRUE;
}

// Returns whether the key was consumed. Movement keys go to the base class, and each handled key
// ends in ShowBuffer, which terminates and displays the changed text.
BOOLEAN CEditWidget::OnKeyAction(UINT32 Action) {
  const UINT32 type = UINT32(AuxValue);
  BOOLEAN handled = FALSE;
  switch (Action) {
    case KeyActionLeft:
    case KeyActionRight:
    case KeyActionUp:
    case KeyActionDown:
    case KeyActionNext: return CWidgetBase::OnKeyAction(Action);
    case KeyActionSpace:
      if (type != kValueString || EditBuffer == nullptr || Length >= MaxLength) return FALSE;
      Editing = 1;
      EditBuffer[Length++] = u' ';
      handled = TRUE;
      break;
    case KeyActionBackspace:
      if (EditBuffer == nullptr || Length == 0) return FALSE;
      RaiseEditStarted();
      --Length;
      Editing = 1;
      // The owner is told of the deletion, but its answer is ignored: the character is already
      // gone.
      if (IsPassword()) OfferPasswordKey(Action, GetLastKeyChar());
      handled = TRUE;
      break;
    case KeyActionPlus:
    case KeyActionMinus:
      // For a password '+' and '-' are ordinary characters and go through the same offer to the
      // owner as other keys.
      if (IsPassword()) {
        if (EditBuffer == nullptr || Length >= MaxLength || GetLastKeyChar() == 0) return FALSE;
        handled = TypeCharacter(GetLastKeyChar(), Action);
      } else if (IsIntegerValueType(type)) {
        // A signed number starts with its sign: '-' on an empty buffer is typed, not a step.
        if (Action == KeyActionMinus && IsSignedType(type) && EditBuffer != nullptr && Length == 0) {
          RaiseEditStarted();
          Editing = 1;
          EditBuffer[Length++] = u'-';
          handled = TRUE;
        } else {
          handled = Step(Action == KeyActionPlus);
        }
      } else if (type == kValueString) {
        if (CommitOnChange) {
          // The direction is readable only while Commit runs, so an owner that wants it must read
          // it during the activation event: 1 for '+', 2 for '-'.
          gEditStepDirection = Action == KeyActionPlus ? 1 : 2;
          Commit();
          gEditStepDirection = 0;
          handled = TRUE;
        } else {
          if (EditBuffer != nullptr && Length >= MaxLength && !(CommitOnChange && !Editing)) {
            return CWidgetBase::OnKeyAction(Action);
          }
          handled = TypeCharacter(GetLastKeyChar(), KeyActionLetter);
        }
      }
      break;
    case KeyActionSelect:
      if (EditBuffer == nullptr) return FALSE;
      Commit();
      handled = TRUE;
      break;
    default: {
      // A key with a scan code is not a typed character and is left to the base class.
      if (GetLastKeyScan() != 0) return CWidgetBase::OnKeyAction(Action);
      // A full buffer passes the key on, except before the first key of a commit-on-change edit,
      // because TypeCharacter empties the buffer then.
      if (!(!Editing && CommitOnChange) && Length >= MaxLength) return CWidgetBase::OnKeyAction(Action);
      handled = TypeCharacter(GetLastKeyChar(), Action);
      break;
    }
  }
  if (handled) ShowBuffer();
  return handled;
}

// ---- commit ---------------------------------------------------------------------------------------

void CEditWidget::Commit() {
  const UINT32 type = UINT32(AuxValue);
  // Keys are appended without a terminator, so the text has to be closed before it is parsed or
  // handed out.
  if (EditBuffer != nullptr) EditBuffer[Length] = 0;
  if (IsPassword()) {
    // The focus moves on, then a password row of the setup takes the text.
    for (CControl* c = Control != nullptr ? Control->GetParent() : nullptr; c != nullptr; c = c->GetParent()) {
      if (c->OnKeyAction(KeyActionDown)) break;
    }
    if (gWidgetSetupSeams.GetElementSubKind(ElementNode) == kEditPasswordRole) {
      RaiseElementEvent(this, kEventActivate, EditBuffer);
    }
  } else if (type == kValueString) {
    // A string outside its length limits is not reported; the field silently returns to its
    // previous text.
    if (Length >= MinLength && Length <= MaxLength) {
      RaiseElementEvent(this, kEventActivate, EditBuffer);
    } else {
      RestoreFromShownText();
    }
  } else {
    CommitNumber();
  }
  StopBridge();
  // Ends the edit whatever the outcome, so the next key counts as the first one again.
  Editing = 0;
}

void CEditWidget::CommitNumber() {
  const UINT32 type = UINT32(AuxValue);
  INT64 minimum = 0, maximum = 0;
  UINT64 step = 0;
  VOID* parsed = nullptr;
  // A text shorter than MinLength is not parsed; parsed stays null and the input is treated as
  // invalid.
  if (EditBuffer != nullptr && Length >= MinLength) ParseTypedValue(EditBuffer, &parsed, type, DisplayBase);
  BOOLEAN ok = parsed != nullptr && ReadRange(&minimum, &maximum, &step);
  INT64 value = 0;
  if (parsed != nullptr) memcpy(&value, parsed, sizeof value);
  FreePoolAndClear(&parsed);
  if (ok) {
    if (IsUnsignedType(type)) {
      // Unsigned ranges need an unsigned comparison: a 64-bit maximum with all bits set would be
      // -1 as INT64 and reject every value.
      ok = UINT64(value) >= UINT64(minimum) && UINT64(value) <= UINT64(maximum);
    } else {
      ok = value >= minimum && value <= maximum;
    }
  }
  if (!ok) {
    gWidgetSetupSeams.ShowMessageBox(kEditErrorTitle, kEditErrorText, 1);
    gWidgetSetupSeams.ShowElementTree(ElementNode);
    // Rejected input raises no activation event, and the previous text replaces it in the buffer.
    RestoreFromShownText();
    return;
  }
  if (step != 0 && (UINT64(value) - UINT64(minimum)) % step != 0) {
    // Snaps down to the nearest step counted from the minimum, not from zero: with minimum 10 and
    // step 5, 23 is 3 past a step and becomes 20. Unsigned subtraction gives the right distance
    // for a negative minimum too: with minimum -10 and step 4, -3 becomes -6.
    value = INT64(UINT64(value) - (UINT64(value) - UINT64(minimum)) % step);
    CHAR16* text = nullptr;
    FormatTypedValue(&value, &text, IsUnsignedType(type) ? kValueU64 : kValueI64, DisplayBase);
    if (text != nullptr && WideStringLength(text) <= MaxLength) {
      WipeAndFree(&ShownText);
      // ShownText gets its own copy because text is still needed to fill the buffer and is wiped
      // below.
      ShownText = CopyText(text);
      FillBuffer(text);
    }
    WipeAndFree(&text);
  }
  Editing = 0;
  // The buffer is parsed again after the possible snap, so the reported value is the one that the
  // buffer now holds.
  ParseTypedValue(EditBuffer, &parsed, type, DisplayBase);
  if (parsed == nullptr) return;
  UINT64 committed = 0;
  memcpy(&committed, parsed, sizeof committed);
  FreePoolAndClear(&parsed);
  // Without a callback or a focusable control nothing is reported, and ShownText is not replaced
  // from the buffer.
  if (EventCallback != nullptr && Control != nullptr && Control->Focusable) {
    // The owner receives the address of a local 64-bit value, which is valid only during the
    // event.
    RaiseElementEvent(this, kEventActivate, &committed);
    WipeAndFree(&ShownText);
    ShownText = CopyText(EditBuffer);
  }
}
