// TextSubmenuControl: a submenu on a text page, an arrow and its prompt.
#include "textui/TextSubmenuControl.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/session/Callbacks.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "textui/TextFormControl.h"
#include "textui/TextPasswordControl.h"
#include "textui/TextScreen.h"

namespace {

constexpr CHAR16 kSubmenuArrow = 0x25BA;

EFI_STATUS EFIAPI SubmenuCreate(VOID** Object);
// Objects are allocated at the size of a TextFormControl, which is what lets the draw and action
// methods cast Object to that type.
const TextClass kSubmenuClass = {&TextControlMethods, &TextSubmenuControlMethods, sizeof(TextFormControl)};
EFI_STATUS EFIAPI SubmenuCreate(VOID** Object) { return CreateTextObject(&kSubmenuClass, Object); }

// Returns kDrawnGreyed instead of EFI_SUCCESS for a greyed control, so a caller must not take
// every nonzero status as a failure. The prompt buffer belongs to this method and is freed on each
// path after it is obtained.
EFI_STATUS EFIAPI SubmenuDraw(VOID* Object) {
  auto* form = static_cast<TextFormControl*>(Object);
  TextControl* control = &form->Control;
  BOOLEAN grey = FALSE;
  if (!Shown(control, &grey)) return EFI_UNSUPPORTED;
  // The arrow and its space take the two cells left of the prompt: column 5 puts the arrow at 3.
  // Columns 0 and 1 give 0, as the unsigned subtraction would wrap.
  const UINTN arrowColumn = control->Column >= 2 ? control->Column - 2 : 0;
  ClearControlRows(arrowColumn, control, control->Width + 2, NormalAttribute(form, FALSE));
  CHAR16* prompt = PromptOf(control);
  if (prompt == nullptr) return EFI_OUT_OF_RESOURCES;
  if (control->Height > 1) {
    // A long prompt wraps over the control's rows; the arrow keeps to the indent of the first.
    const UINT8 attribute = FieldAttribute(form, grey);
    DrawMultilineString(control->Column, control->Row, control->Width, control->Height, prompt, attribute);
    const CHAR16 arrow[] = {kSubmenuArrow, u' ', 0};
    DrawString(arrowColumn, control->Row, arrow, attribute);
    FreePoolAndClear(&prompt);
    // The last row is inclusive: row 4 with height 3 marks rows 4 to 6.
    MarkDirtyRows(control->Row, control->Row + control->Height - 1);
    return grey ? kDrawnGreyed : EFI_SUCCESS;
  }
  const UINTN length = WideStringLength(prompt);
  // Three extra characters hold the arrow, the space and the NUL, so a 10-character prompt takes
  // 13. The copy below leaves out the NUL; the zeroed buffer supplies it.
  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 3) * sizeof(CHAR16)));
  if (text == nullptr) {
    FreePoolAndClear(&prompt);
    return EFI_OUT_OF_RESOURCES;
  }
  text[0] = kSubmenuArrow;
  text[1] = u' ';
  memcpy(text + 2, prompt, length * sizeof(CHAR16));
  // The arrow stands in the control's indent.
  DrawCut(control->Column >= 2 ? control->Column - 2 : 0, control->Row, text, control->Width + 2,
          FieldAttribute(form, grey), TRUE);
  FreePoolAndClear(&text);
  FreePoolAndClear(&prompt);
  MarkDirtyRows(control->Row, control->Row);
  return grey ? kDrawnGreyed : EFI_SUCCESS;
}

EFI_STATUS EFIAPI SubmenuHandleAction(VOID* Object, TextAction* Action) {
  auto* form = static_cast<TextFormControl*>(Object);
  TextControl* control = &form->Control;
  // Ticks are handled before the focus test, so an unfocused submenu is refreshed too.
  if (Action->Kind == TextActionTicks) return TickRefresh(form, FALSE);
  KeyEventRecord key;
  if (!control->Focused || KeyActionOf(Action, &key) != KeyActionSelect) return EFI_UNSUPPORTED;
  TextObject* object = &control->Object;
  auto* cookie = reinterpret_cast<ControlCallbackData*>(object->Cookie);
  // The destination page must be in the cookie before the call, since the cookie is what the
  // callback receives. The question callback below is independent of this one: either, both or
  // neither may run, and the key still counts as handled.
  if (object->Callback != nullptr && cookie != nullptr) {
    cookie->FirstValue = control->Record.DestinationPageId;
    SaveControlOldValue(nullptr);
    CallObjectCallback(object, cookie);
  }
  if ((control->Record.Flags & kControlFlagCallback) != 0) {
    RunQuestionCallback(&control->Record, control->Record.QuestionId, kCallbackSelectChange);
  }
  return EFI_SUCCESS;
}

}  // namespace

// The entries are positional and must keep the order of the fields in ControlMethods.
const ControlMethods TextSubmenuControlMethods = {
    SubmenuCreate,
    FormDestroy,
    SubmenuInitialize,
    SubmenuDraw,
    SubmenuHandleAction,
    TextControlSetCallback,
    TextPasswordControlSetFocus,
    TextControlSetPosition,
    TextControlSetDimensions,
    TextControlSetAttributes,
    SpanRows,
};
