// TextLabelControl: a static text line on a text page.
#include "textui/TextLabelControl.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "textui/TextAction.h"
#include "textui/TextFormControl.h"
#include "textui/TextPasswordControl.h"

namespace {

// Shows a static text item and hands Enter on it to a callback. Setup, drawing and the refresh
// countdown come from the shared form control code, while the prompt and help ids are read
// straight from the bytes of the IFR op. LabelRows and LabelDraw work with the same prompt and
// width, so the measured rows fit the drawn text.
EFI_STATUS EFIAPI LabelCreate(VOID** Object);
const TextClass kLabelClass = {&TextControlMethods, &TextLabelControlMethods, sizeof(TextFormControl)};
EFI_STATUS EFIAPI LabelCreate(VOID** Object) { return CreateTextObject(&kLabelClass, Object); }

constexpr UINTN kLabelHelpOffset = 4;

// An IFR statement has two header bytes, then the prompt id at 2 and the help id at 4.
constexpr UINTN kLabelPromptOffset = 2;

// A static text record's prompt.
CHAR16* LabelPromptOf(const TextControl* Control) {
  const UINT8* op = Control->Record.QuestionOp;
  // The low seven bits of the second byte are the op's length; the top bit is the scope flag. The
  // prompt id fills bytes 2 and 3, so a length of at least 4 is needed.
  if (op == nullptr || (op[1] & 0x7F) < kLabelPromptOffset + 2) return nullptr;
  EFI_STRING_ID id = 0;
  memcpy(&id, op + kLabelPromptOffset, sizeof(id));
  return StringOf(Control->Record.HiiHandle, id);
}

EFI_STATUS EFIAPI LabelDraw(VOID* Object) {
  auto* form = static_cast<TextFormControl*>(Object);
  // DrawPromptSpan frees the prompt.
  return DrawPromptSpan(form, LabelPromptOf(&form->Control));
}

// The label's prompt wrapped to its width.
EFI_STATUS EFIAPI LabelRows(VOID* Object, VOID* Layout, UINT16* Height) {
  auto* control = static_cast<TextControl*>(Object);
  CHAR16* prompt = LabelPromptOf(control);
  *Height = WrappedRows(prompt, control->Width);
  FreePoolAndClear(&prompt);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LabelInitialize(VOID* Object, VOID* Record) {
  auto* form = static_cast<TextFormControl*>(Object);
  EFI_STATUS status = InitializeForm(form, Record);
  if (EFI_ERROR(status)) return status;
  const UINT8* op = form->Control.Record.QuestionOp;
  // This has to follow InitializeForm, as it replaces the help id set there. An op shorter than 6
  // bytes leaves that id in place.
  if ((op[1] & 0x7F) >= kLabelHelpOffset + 2) memcpy(&form->Control.Record.HelpStringId, op + kLabelHelpOffset, 2);
  return EFI_SUCCESS;
}

// Enter (a key, not a click) hands the label to its callback.
EFI_STATUS EFIAPI LabelHandleAction(VOID* Object, TextAction* Action) {
  auto* form = static_cast<TextFormControl*>(Object);
  // Ticks count without focus too; FALSE skips the read from storage and only reports that the
  // interval has run out.
  if (Action->Kind == TextActionTicks) return TickRefresh(form, FALSE);
  KeyEventRecord key;
  if (!form->Control.Focused || KeyActionOf(Action, &key) != KeyActionSelect) return EFI_UNSUPPORTED;
  CallObjectCallback(&form->Control.Object, reinterpret_cast<VOID*>(form->Control.Object.Cookie));
  return EFI_SUCCESS;
}

}  // namespace

const ControlMethods TextLabelControlMethods = {
    LabelCreate,
    FormDestroy,
    LabelInitialize,
    LabelDraw,
    LabelHandleAction,
    TextControlSetCallback,
    TextPasswordControlSetFocus,
    TextControlSetPosition,
    TextControlSetDimensions,
    TextControlSetAttributes,
    LabelRows,
};
