// TextResetButtonControl: a reset button on a text page.
#include "textui/TextResetButtonControl.h"

#include <cstring>

#include "engine/base/KeyMap.h"
#include "engine/model/Conditions.h"
#include "textui/TextAction.h"
#include "textui/TextFormControl.h"
#include "textui/TextPasswordControl.h"

namespace {

// Loads a page's defaults when its reset button is selected, taking the default id from the
// button's own IFR opcode. Ticks go to TickRefresh, and the method table borrows the remaining
// behaviour from other controls. Objects are allocated as TextFormControl, which the handler's
// cast relies on.
EFI_STATUS EFIAPI ResetButtonCreate(VOID** Object);
const TextClass kResetButtonClass = {&TextControlMethods, &TextResetButtonControlMethods, sizeof(TextFormControl)};
EFI_STATUS EFIAPI ResetButtonCreate(VOID** Object) { return CreateTextObject(&kResetButtonClass, Object); }

constexpr UINTN kResetButtonDefaultIdOffset = 6;

EFI_STATUS EFIAPI ResetButtonHandleAction(VOID* Object, TextAction* Action) {
  auto* form = static_cast<TextFormControl*>(Object);
  TextControl* control = &form->Control;
  if (Action->Kind == TextActionTicks) return TickRefresh(form, FALSE);
  KeyEventRecord key;
  if (KeyActionOf(Action, &key) != KeyActionSelect) return EFI_UNSUPPORTED;
  const UINT8* op = control->Record.QuestionOp;
  // In IFR, 0x0D is the reset button opcode; the low 7 bits of byte 1 are its length, the top bit
  // the scope flag. At least 8 bytes are needed, as the id fills bytes 6 and 7.
  if (op == nullptr || op[0] != 0x0D || (op[1] & 0x7F) < kResetButtonDefaultIdOffset + 2) return EFI_UNSUPPORTED;
  UINT16 defaultId = 0;
  memcpy(&defaultId, op + kResetButtonDefaultIdOffset, sizeof(defaultId));
  SetupControlRecord record;
  memcpy(&record, &control->Record, sizeof(record));
  return LoadPageDefaults(&record, defaultId);
}

}  // namespace

const ControlMethods TextResetButtonControlMethods = {
    ResetButtonCreate,
    FormDestroy,
    SubmenuInitialize,
    PromptOnlyDraw,
    ResetButtonHandleAction,
    TextControlSetCallback,
    TextPasswordControlSetFocus,
    TextControlSetPosition,
    TextControlSetDimensions,
    TextControlSetAttributes,
    SpanRows,
};
