// The callback layer: the in-callback and driver-callback flags, the browser action under way and
// the callback-context stack that the configuration layer and the browser share, the calls of the
// drivers' Config Access callbacks with the values of their questions, and the browser action
// requests those callbacks make.
#pragma once

#include "SetupDataLayout.h"
#include "engine/model/PackageNotify.h"  // FinishFormsUpdate, which completes a driver's package changes
#include "uefi/HiiPackages.h"
#include "uefi/Protocol/HiiConfigAccess.h"
#include "uefi/UefiBase.h"

// ---- flags -------------------------------------------------------------------------------------

// Set while the engine is inside another driver's ExtractConfig, RouteConfig or Callback, so that
// the engine's BrowserCallback answers that driver.
extern BOOLEAN InCallbackFlag;
// Set while a driver's Callback runs (and while all controls' callbacks are run).
extern BOOLEAN DriverCallbackFlag;
// The browser action of the Callback under way.
extern EFI_BROWSER_ACTION CurrentBrowserAction;

// Sets the in-callback flag and returns what it was, for RestoreInCallbackFlag.
BOOLEAN EnterExternalCall();
// After an external call: the flag stays set only when it was set before and is still set.
VOID RestoreInCallbackFlag(BOOLEAN WasSet);

// ---- callback context --------------------------------------------------------------------------

constexpr UINTN kCallbackContextDepth = 10;

struct CallbackContext {
  EFI_HII_HANDLE HiiHandle;
  UINT32 VariableIndex;
};

// A push stores {HiiHandle, VariableIndex} on top and makes it current; a null handle pops the
// top entry. EFI_OUT_OF_RESOURCES for a push on a full stack, EFI_NOT_FOUND for a pop on an
// empty one; the stack is unchanged then.
EFI_STATUS PushCallbackContext(EFI_HII_HANDLE HiiHandle, UINT32 VariableIndex);
// The top entry, or null when the stack is empty.
const CallbackContext* GetCurrentCallbackContext();
UINTN GetCallbackContextDepth();
// Clears the flags and the context stack and wipes and frees the kept values (the driver's teardown).
VOID ResetCallbackState();

// ---- driver callbacks --------------------------------------------------------------------------

// Selectors of RunQuestionCallback.
constexpr UINTN kCallbackSelectChange = 1;
constexpr UINTN kCallbackSelectRetrieve = 2;
constexpr UINTN kCallbackSelectFormOpen = 3;
constexpr UINTN kCallbackSelectFormClose = 4;
constexpr UINTN kCallbackSelectDefaultStandard = 0x1000;
constexpr UINTN kCallbackSelectDefaultManufacturing = 0x1001;

// The value type that ACTION questions hand their drivers (with the question's config string id).
constexpr UINT8 kActionCallbackValueType = EFI_IFR_TYPE_OTHER;

// Set by a FORM_DISCARD or FORM_DISCARD_EXIT request: the value the driver left is not taken.
extern BOOLEAN DiscardRequestedFlag;

// Calls the Callback of the Config Access on the driver handle of the package list, with the
// in-callback and driver-callback flags set and Action kept as the browser action under way. A
// failing status is returned as it is; otherwise the forms update the driver may have caused is
// finished and a requested browser action carried out (its result returned). The status of the
// handle or protocol look-up when the driver cannot be reached.
EFI_STATUS InvokeConfigAccessCallback(EFI_HII_HANDLE HiiHandle, EFI_QUESTION_ID QuestionId, UINT8 Type,
                                      EFI_IFR_TYPE_VALUE* Value, EFI_BROWSER_ACTION Action);

// Runs the driver's callback of a question for a selector: CHANGING (and CHANGED after an accepted
// change), RETRIEVE, FORM_OPEN, FORM_CLOSE or a defaults action. The driver sees the value of the
// question (a typed text as a temporary string, cleared in every language afterwards) while the
// cache holds the value kept by SaveControlOldValue; the value it leaves is taken into the cache
// on success or EFI_NOT_FOUND. Controls of the driver's own forms (handle all ones) and questions
// without a callback value get none (EFI_SUCCESS); EFI_UNSUPPORTED for an unknown selector.
// The kept old value and text are released in every case.
EFI_STATUS RunQuestionCallback(SetupControlRecord* Control, EFI_QUESTION_ID QuestionId, UINTN Selector);

// CHANGING of an ACTION question pressed in a UI: its prompt string id as value.
EFI_STATUS InvokeActionCallback(const SetupControlRecord* Control, EFI_QUESTION_ID QuestionId);

// Runs RunQuestionCallback with the selector for every control with the callback flag on every
// page of a live package list, with the driver-callback flag set throughout.
VOID RunCallbacksForAllControls(UINTN Selector);

// Keeps the question's cached bytes before a change is committed, so that its driver's callback
// can be answered with the new value while the cache holds the old one (and a refused change
// leaves it there). Only controls with the callback flag keep anything; none (null) releases.
VOID SaveControlOldValue(const SetupControlRecord* Control);
// Keeps the text a password or string editor hands over (storage-width bytes), which the callback
// shows the driver in place of the cached (possibly encoded) value. Wiped when released.
VOID SaveControlOldString(const SetupControlRecord* Control, const CHAR16* Text);

// Carries out a browser action request of a driver's callback: the confirmations of reset, submit
// and exit, apply or discard of the page shown (CurrentPageId) and its links, the last two also
// leaving the form. The visited-page list is emptied afterwards. Always EFI_SUCCESS.
EFI_STATUS HandleBrowserActionRequest(EFI_BROWSER_ACTION_REQUEST Request);
