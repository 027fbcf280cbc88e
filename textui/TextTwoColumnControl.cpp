// TextTwoColumnControl: two texts side by side on a text page.
#include "textui/TextTwoColumnControl.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "textui/TextAction.h"
#include "textui/TextFormControl.h"
#include "textui/TextScreen.h"

namespace {

EFI_STATUS EFIAPI TwoColumnCreate(VOID** Object);
const TextClass kTwoColumnClass = {&TextControlMethods, &TextTwoColumnControlMethods, sizeof(TextFormControl)};
EFI_STATUS EFIAPI TwoColumnCreate(VOID** Object) { return CreateTextObject(&kTwoColumnClass, Object); }

// Byte offset of the second text's string id within the op.
constexpr UINTN kTextSecondStringOffset = 6;

// Draws the prompt cut to ValueColumn cells, then the second text from that column on. Both use
// the same attribute whatever Shown stores in grey, and the result is EFI_SUCCESS in either case.
EFI_STATUS EFIAPI TwoColumnDraw(VOID* Object) {
  auto* form = static_cast<TextFormControl*>(Object);
  TextControl* control = &form->Control;
  BOOLEAN grey = FALSE;
  if (!Shown(control, &grey)) return EFI_UNSUPPORTED;
  const UINT8* op = control->Record.QuestionOp;
  ClearCells(control->Column, control->Row, control->Width, NormalAttribute(form, FALSE));
  const UINT8 attribute = NormalAttribute(form, TRUE);
  CHAR16* prompt = PromptOf(control);
  DrawCut(control->Column, control->Row, prompt, form->ValueColumn, attribute, FALSE);
  FreePoolAndClear(&prompt);
  // The low seven bits of byte 1 are the op's length; the top bit is the scope flag. The id fills
  // bytes 6 and 7, so a length of 8 (0x08 or 0x88) passes and 6 leaves the value column blank.
  if (op != nullptr && (op[1] & 0x7F) >= kTextSecondStringOffset + 2) {
    EFI_STRING_ID second = 0;
    // Copied bytewise because an op in the packed IFR stream need not be aligned.
    memcpy(&second, op + kTextSecondStringOffset, sizeof(second));
    CHAR16* text = StringOf(control->Record.HiiHandle, second);
    // Width 60 with value column 24 leaves 36 cells; a width of 20 leaves 0 instead of wrapping.
    const UINTN cells = control->Width > form->ValueColumn ? control->Width - form->ValueColumn : 0;
    DrawCut(control->Column + form->ValueColumn, control->Row, text, cells, attribute, TRUE);
    FreePoolAndClear(&text);
  }
  MarkDirtyRows(control->Row, control->Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TwoColumnHandleAction(VOID* Object, TextAction* Action) {
  if (Action->Kind == TextActionTicks) return TickRefresh(static_cast<TextFormControl*>(Object), FALSE);
  return EFI_UNSUPPORTED;
}

// Matches the draw method, which clears and marks a single row.
EFI_STATUS EFIAPI OneRow(VOID* Object, VOID* Layout, UINT16* Height) {
  *Height = 1;
  return EFI_SUCCESS;
}

// Refuses to take the focus but accepts losing it, so clearing the focus succeeds even if it was
// never set.
EFI_STATUS EFIAPI NeverFocus(VOID* Object, UINT8 Flag) {
  if (Flag) return EFI_UNSUPPORTED;
  static_cast<TextControl*>(Object)->Focused = 0;
  return EFI_SUCCESS;
}

}  // namespace

const ControlMethods TextTwoColumnControlMethods = {
    TwoColumnCreate,
    FormDestroy,
    SubmenuInitialize,
    TwoColumnDraw,
    TwoColumnHandleAction,
    TextControlSetCallback,
    NeverFocus,
    TextControlSetPosition,
    TextControlSetDimensions,
    TextControlSetAttributes,
    OneRow,
};
