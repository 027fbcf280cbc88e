// The callback flags and the callback-context stack.
#include "engine/Callbacks.h"

BOOLEAN InCallbackFlag = 0;
BOOLEAN DriverCallbackFlag = 0;
EFI_BROWSER_ACTION CurrentBrowserAction = 0;

namespace {

// Entries below gContextDepth are in use, and the top one is at gContextDepth - 1.
CallbackContext gContexts[kCallbackContextDepth];
UINTN gContextDepth = 0;

}  // namespace

VOID ResetCallbackState() {
  InCallbackFlag = 0;
  DriverCallbackFlag = 0;
  CurrentBrowserAction = 0;
  for (CallbackContext& context : gContexts) context = {};
  gContextDepth = 0;
}

BOOLEAN EnterExternalCall() {
  BOOLEAN wasSet = InCallbackFlag;
  InCallbackFlag = 1;
  return wasSet;
}

// A nested call got 1 from EnterExternalCall, so the flag stays up until the outermost call, which
// got 0, lowers it. If the flag was cleared during the call, it is not raised again.
VOID RestoreInCallbackFlag(BOOLEAN WasSet) { InCallbackFlag = (WasSet && InCallbackFlag) ? 1 : 0; }

EFI_STATUS PushCallbackContext(EFI_HII_HANDLE HiiHandle, UINT32 VariableIndex) {
  // In a pop VariableIndex is ignored.
  if (HiiHandle == nullptr) {
    if (gContextDepth == 0) return EFI_NOT_FOUND;
    gContextDepth--;
    gContexts[gContextDepth] = {};
    return EFI_SUCCESS;
  }
  // Ten entries fit, at indexes 0 to 9; the eleventh push is refused.
  if (gContextDepth >= kCallbackContextDepth) return EFI_OUT_OF_RESOURCES;
  gContexts[gContextDepth++] = {HiiHandle, VariableIndex};
  return EFI_SUCCESS;
}

const CallbackContext* GetCurrentCallbackContext() {
  // The pointer leads into the stack itself: a pop zeroes the record behind it and a later push
  // refills it, so it should not be kept across either.
  return gContextDepth == 0 ? nullptr : &gContexts[gContextDepth - 1];
}

UINTN GetCallbackContextDepth() { return gContextDepth; }

// The driver-callback layer provides this.
EFI_STATUS RunQuestionCallback(SetupControlRecord* Control, EFI_QUESTION_ID QuestionId, UINTN Selector) {
  return EFI_SUCCESS;
}
