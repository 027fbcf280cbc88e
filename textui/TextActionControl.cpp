// TextActionControl: an action on a text page.
#include "textui/TextActionControl.h"

#include "engine/base/KeyMap.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/values/VariableCache.h"
#include "textui/TextAction.h"
#include "textui/TextFormControl.h"
#include "textui/TextPasswordControl.h"

namespace {

EFI_STATUS EFIAPI ActionCreate(VOID** Object);
// The class names the method table and the table holds ActionCreate, which builds objects of this
// class; their size is that of TextFormControl, the type ActionHandleAction casts to.
const TextClass kActionClass = {&TextControlMethods, &TextActionControlMethods, sizeof(TextFormControl)};
EFI_STATUS EFIAPI ActionCreate(VOID** Object) { return CreateTextObject(&kActionClass, Object); }

EFI_STATUS EFIAPI ActionHandleAction(VOID* Object, TextAction* Action) {
  auto* form = static_cast<TextFormControl*>(Object);
  TextControl* control = &form->Control;
  if (Action->Kind == TextActionTicks) {
    EFI_STATUS status = TickRefresh(form, FALSE);
    // The timed callback runs only after a successful TickRefresh, for a control with the callback
    // flag whose condition value is 11. Its status then replaces the refresh's.
    if (!EFI_ERROR(status) && (control->Record.Flags & kControlFlagCallback) != 0 &&
        GetSuppressIfCompareValue(control->Record.ConditionOp, control->Record.QuestionOp) == 11) {
      return InvokeActionCallback(&control->Record, control->Record.QuestionId);
    }
    return status;
  }
  KeyEventRecord key;
  // Refusing other keys lets the frame try them as selection moves, and after it the page.
  if (KeyActionOf(Action, &key) != KeyActionSelect) return EFI_UNSUPPORTED;
  if ((control->Record.Flags & kControlFlagResetRequired) != 0) ResetPendingFlag = 1;
  SendRefConfigRequest(&control->Record);
  if ((control->Record.Flags & kControlFlagCallback) != 0) {
    // The old value is saved before the callback runs, so the order of these two calls matters.
    SaveControlOldValue(nullptr);
    RunQuestionCallback(&control->Record, control->Record.QuestionId, kCallbackSelectChange);
  }
  // Enter counts as used whatever the callback returned, so the frame does not pass it on.
  return EFI_SUCCESS;
}

}  // namespace

const ControlMethods TextActionControlMethods = {
    ActionCreate,
    FormDestroy,
    SubmenuInitialize,
    PromptOnlyDraw,
    ActionHandleAction,
    TextControlSetCallback,
    TextPasswordControlSetFocus,
    TextControlSetPosition,
    TextControlSetDimensions,
    TextControlSetAttributes,
    SpanRows,
};
