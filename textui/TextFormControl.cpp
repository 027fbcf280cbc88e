// TextFormControl: the pieces the text pages' form controls share, and the page layout they read.
#include "textui/TextFormControl.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "textui/TextFrontEndStubs.h"
#include "textui/TextScreen.h"

// Supplies the setup, measuring, drawing and input steps that the text pages' form controls build
// on. InitializeForm prepares a control, PromptRows or SpanRows measures it by wrapping its
// prompt, and DrawPrompt or DrawPromptSpan clears its rows and writes them. The draws choose
// between one cut line and wrapped lines by the control's Height, so the measured height has to be
// set before them. ValueColumnOffset is copied into a control at initialisation, so a later change
// reaches only controls initialised after it.
UINT8 ControlIndent = 2;
UINT8 ValueColumnOffset = 24;
FIND_PAGE_CONTROL FindPageControlHook = nullptr;

// Repeats the initial values of the definitions above; a default has to be changed in both places.
VOID ResetTextLayoutState() {
  ControlIndent = 2;
  ValueColumnOffset = 24;
  FindPageControlHook = nullptr;
}

namespace {

constexpr UINT8 kGreyFore = 0x08;
constexpr UINTN kPromptWrapMargin = 2;

EFI_HII_HANDLE HandleOf(UINT64 Handle) {
  return Handle == kTextOwnRecordHandle ? DriverHiiHandle : reinterpret_cast<EFI_HII_HANDLE>(Handle);
}

// The masked bits move down by 8 into a byte: 0x0500 left by the mask gives 5 ticks, and 0 means
// no refresh.
UINT8 RefreshInterval(const SetupControlRecord& Record) {
  return static_cast<UINT8>((Record.Flags & kControlFlagRefreshMask) >> 8);
}

// The cells a prompt wraps in: the label column less the gap before the value.
UINTN PromptCells(const TextFormControl* Form) {
  // The comparison keeps the unsigned subtraction from wrapping: a value column of 24 gives 22
  // cells, one of 2 or less gives 1.
  return Form->ValueColumn > kPromptWrapMargin ? Form->ValueColumn - kPromptWrapMargin : 1;
}

// Rows of a control whose prompt spans its width (with Lead cells before it).
EFI_STATUS EFIAPI WidePromptRows(VOID* Object, UINTN Lead, UINT16* Height) {
  auto* control = static_cast<TextControl*>(Object);
  // The prompt may be null; WrappedRows counts that as one row.
  CHAR16* prompt = PromptOf(control);
  *Height = WrappedRows(prompt, control->Width > Lead ? control->Width - Lead : 1);
  FreePoolAndClear(&prompt);
  return EFI_SUCCESS;
}

}  // namespace

CHAR16* StringOf(UINT64 Handle, EFI_STRING_ID Id) {
  if (Id == 0) return nullptr;
  return GetStringInCurrentLanguage(HandleOf(Handle), Id, nullptr);
}

CHAR16* PromptOf(const TextControl* Control) {
  return StringOf(Control->Record.HiiHandle, GetIfrPromptStringId(Control->Record.QuestionOp));
}

VOID DrawCut(UINTN Column, UINTN Row, const CHAR16* Text, UINTN Cells, UINT8 Attribute, BOOLEAN Ellipsis) {
  if (Text == nullptr || Cells == 0) return;
  const BOOLEAN cut = Ellipsis && TextCellWidth(Text) > Cells;
  // The dots come out of the same cells: a 30-cell text in 20 cells keeps 17 for text, and with 3
  // cells or fewer no text is left.
  const UINTN room = cut ? (Cells > 3 ? Cells - 3 : 0) : Cells;
  UINTN keep = CharsFittingWidth(Text, room);
  const UINTN length = WideStringLength(Text);
  // The count comes from cell widths, so it is held to the text's length before the copy reads
  // that many characters.
  if (keep > length) keep = length;
  // Four extra characters hold up to three dots and the terminator, which the zeroed buffer
  // supplies.
  CHAR16* shown = static_cast<CHAR16*>(AllocateZeroedBuffer((keep + 4) * sizeof(CHAR16)));
  if (shown == nullptr) return;
  if (keep != 0) memcpy(shown, Text, keep * sizeof(CHAR16));
  if (cut) {
    // In a space below three cells the dots are cut too: 2 cells show two dots.
    for (UINTN i = 0; i < 3 && keep + i < Cells; i++) shown[keep + i] = u'.';
  }
  DrawString(Column, Row, shown, Attribute);
  FreePoolAndClear(&shown);
}

VOID ClearCells(UINTN Column, UINTN Row, UINTN Cells, UINT8 Attribute) {
  // The column test has to come before the clipping, whose unsigned subtraction would wrap for a
  // column beyond the screen. On 80 columns, 20 cells from column 70 become 10.
  if (Column >= ScreenColumns || Row >= ScreenRows || Cells == 0) return;
  if (Column + Cells > ScreenColumns) Cells = ScreenColumns - Column;
  CHAR16* blanks = static_cast<CHAR16*>(AllocateZeroedBuffer((Cells + 1) * sizeof(CHAR16)));
  if (blanks == nullptr) return;
  for (UINTN i = 0; i < Cells; i++) blanks[i] = u' ';
  DrawString(Column, Row, blanks, Attribute);
  FreePoolAndClear(&blanks);
}

UINT8 NormalAttribute(const TextFormControl* Form, BOOLEAN Grey) {
  // Grey replaces only the foreground. The two parts are joined with OR, so neither may hold bits
  // of the other.
  const UINT8 fore = Grey ? kGreyFore : Form->Control.FirstAttribute;
  return static_cast<UINT8>(fore | Form->Control.SecondAttribute);
}

UINT8 FieldAttribute(const TextFormControl* Form, BOOLEAN Grey) {
  // Grey wins over focus: a focused control that is greyed out keeps the normal background.
  if (Form->Control.Focused && !Grey) return static_cast<UINT8>(Form->FieldFocusedFore | Form->FieldFocusedBack);
  return NormalAttribute(Form, Grey);
}

BOOLEAN Shown(const TextControl* Control, BOOLEAN* Grey) {
  const UINT8 state = GetControlConditionState(&Control->Record);
  *Grey = state == kConditionGrayedOut;
  return state == kConditionActive || state == kConditionGrayedOut;
}

UINT16 WrappedRows(const CHAR16* Text, UINTN Width) {
  if (Text == nullptr || Text[0] == 0 || Width == 0) return 1;
  // Only the count is wanted, so the wrapped copy is freed at once. Starting at 1 gives one row
  // even if the wrap leaves the count alone.
  UINT16 lines = 1;
  CHAR16* wrapped = WrapText(Text, Width, &lines);
  FreePoolAndClear(&wrapped);
  return lines != 0 ? lines : 1;
}

VOID ClearControlRows(UINTN Column, const TextControl* Control, UINTN Cells, UINT8 Attribute) {
  // A height of 0, as before any measuring, still clears one row.
  const UINTN rows = Control->Height != 0 ? Control->Height : 1;
  for (UINTN r = 0; r < rows; r++) ClearCells(Column, Control->Row + r, Cells, Attribute);
}

VOID DrawPrompt(TextFormControl* Form, BOOLEAN Grey, BOOLEAN Highlight) {
  TextControl* control = &Form->Control;
  ClearControlRows(control->Column, control, control->Width, NormalAttribute(Form, FALSE));
  CHAR16* prompt = PromptOf(control);
  const UINT8 attribute = Highlight ? FieldAttribute(Form, Grey) : NormalAttribute(Form, Grey);
  // The wrapped prompt uses the width PromptRows measured with, so the lines fit the rows
  // reserved. A single row may run right up to the value column.
  if (control->Height > 1 && prompt != nullptr)
    DrawMultilineString(control->Column, control->Row, PromptCells(Form), control->Height, prompt, attribute);
  else
    DrawCut(control->Column, control->Row, prompt != nullptr ? prompt : u" ", Form->ValueColumn, attribute, FALSE);
  FreePoolAndClear(&prompt);
}

// Reads ValueColumn, so InitializeForm has to have run.
EFI_STATUS EFIAPI PromptRows(VOID* Object, VOID* Layout, UINT16* Height) {
  auto* form = static_cast<TextFormControl*>(Object);
  CHAR16* prompt = PromptOf(&form->Control);
  *Height = WrappedRows(prompt, PromptCells(form));
  FreePoolAndClear(&prompt);
  return EFI_SUCCESS;
}

EFI_STATUS InitializeForm(TextFormControl* Form, VOID* Record) {
  EFI_STATUS status = TextControlInitialize(Form, Record);
  if (EFI_ERROR(status)) return status;
  TextControl* control = &Form->Control;
  // The slot index selects the colour of the scheme; slots this control does not use stay null.
  UINT8* outputs[kColorSchemeOutputs] = {};
  outputs[4] = &Form->FieldFocusedBack;
  outputs[5] = &Form->FieldFocusedFore;
  outputs[6] = &control->SecondAttribute;
  outputs[7] = &control->FirstAttribute;
  outputs[8] = &Form->FieldNormalFore;
  outputs[9] = &Form->PromptFocused;
  outputs[10] = &Form->PromptNormal;
  HookGetColorScheme(outputs);
  // A help id already in the record is kept; the question op is only the fallback.
  if (control->Record.HelpStringId == 0) control->Record.HelpStringId = GetIfrHelpStringId(control->Record.QuestionOp);
  Form->ValueColumn = ValueColumnOffset;
  Form->RefreshCountdown = RefreshInterval(control->Record);
  control->Focused = 0;
  control->Modified = 0;
  return EFI_SUCCESS;
}

EFI_STATUS TickRefresh(TextFormControl* Form, BOOLEAN Refresh) {
  TextControl* control = &Form->Control;
  // An edit holds the countdown where it is, so it goes on from there afterwards.
  if (Form->RefreshCountdown == 0 || control->Modified || PageHasControlInEdit(nullptr)) return EFI_UNSUPPORTED;
  // With an interval of 3, two ticks end here and the third reloads the countdown and refreshes.
  if (--Form->RefreshCountdown != 0) return EFI_UNSUPPORTED;
  Form->RefreshCountdown = RefreshInterval(control->Record);
  // A countdown of 0 would stop refreshing for good, so if the flags no longer give an interval, 1
  // is used and the next tick refreshes again.
  if (Form->RefreshCountdown == 0) Form->RefreshCountdown = 1;
  return Refresh ? RefreshControlFromStorage(&control->Record) : EFI_SUCCESS;
}

UINT32 KeyActionOf(const TextAction* Action, KeyEventRecord* Key) {
  // Key is not written on this path, so a caller has to check the result before reading it.
  if (Action->Kind != TextActionKey) return KeyActionNone;
  memcpy(Key, Action->Data, sizeof(*Key));
  return HookKeyToAction(Key);
}

BOOLEAN StoreThroughCallback(TextControl* Control, VOID* Value, UINT32 Width) {
  TextObject* object = &Control->Object;
  // The cookie is filled in place and overwritten by each store. Value is passed as a pointer, so
  // it has to stay valid during the callback.
  auto* cookie = reinterpret_cast<ControlCallbackData*>(object->Cookie);
  if (object->Callback == nullptr || cookie == nullptr) return FALSE;
  cookie->FirstValue = Control->Record.VariableIndex;
  cookie->ValueOffset = GetQuestionVarOffset(Control->Record.QuestionOp);
  cookie->ValueWidth = Width;
  cookie->ValuePointer = Value;
  // The old value has to be saved before the callback, which may change it.
  SaveControlOldValue(&Control->Record);
  CallObjectCallback(object, cookie);
  // TRUE says that the callback was called, not that it accepted the value.
  return TRUE;
}

EFI_STATUS EFIAPI FormDestroy(VOID* Object, UINT8 FreeObject) {
  TextControlDestroy(Object, FALSE);
  if (FreeObject) FreePoolAndClear(&Object);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SubmenuInitialize(VOID* Object, VOID* Record) {
  return InitializeForm(static_cast<TextFormControl*>(Object), Record);
}

// Measures at the full width, the one DrawPromptSpan wraps to.
EFI_STATUS EFIAPI SpanRows(VOID* Object, VOID* Layout, UINT16* Height) { return WidePromptRows(Object, 0, Height); }

EFI_STATUS DrawPromptSpan(TextFormControl* form, CHAR16* prompt) {
  TextControl* control = &form->Control;
  BOOLEAN grey = FALSE;
  if (!Shown(control, &grey)) {
    // The caller has handed the prompt over, so it is freed even when nothing is drawn.
    FreePoolAndClear(&prompt);
    return EFI_UNSUPPORTED;
  }
  ClearControlRows(control->Column, control, control->Width, NormalAttribute(form, FALSE));
  if (control->Height > 1 && prompt != nullptr)
    DrawMultilineString(control->Column, control->Row, control->Width, control->Height, prompt,
                        FieldAttribute(form, grey));
  else
    DrawCut(control->Column, control->Row, prompt != nullptr ? prompt : u" ", control->Width,
            FieldAttribute(form, grey), TRUE);
  FreePoolAndClear(&prompt);
  // The last row is inclusive: row 5 with height 3 marks 5 to 7, and a height of 0 or 1 marks one
  // row.
  MarkDirtyRows(control->Row, control->Row + (control->Height > 1 ? control->Height - 1 : 0));
  return grey ? kDrawnGreyed : EFI_SUCCESS;
}

EFI_STATUS EFIAPI PromptOnlyDraw(VOID* Object) {
  auto* form = static_cast<TextFormControl*>(Object);
  return DrawPromptSpan(form, PromptOf(&form->Control));
}
