// The callback layer's state that the configuration layer and the browser share: the in-callback
// and driver-callback flags, the browser action under way and the callback-context stack, plus
// the driver-callback entry points that the rest of the engine calls.
#pragma once

#include "SetupDataLayout.h"
#include "engine/PackageNotify.h"  // FinishFormsUpdate, which completes a driver's package changes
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
// Clears the flags and the context stack (the driver's teardown).
VOID ResetCallbackState();

// ---- driver callbacks --------------------------------------------------------------------------

// Selectors of RunQuestionCallback.
constexpr UINTN kCallbackSelectChange = 1;
constexpr UINTN kCallbackSelectRetrieve = 2;
constexpr UINTN kCallbackSelectFormOpen = 3;
constexpr UINTN kCallbackSelectFormClose = 4;
constexpr UINTN kCallbackSelectDefaultStandard = 0x1000;
constexpr UINTN kCallbackSelectDefaultManufacturing = 0x1001;

// Runs the driver's Config Access callback of a question. The driver-callback layer provides this;
// until then no callback is made and EFI_SUCCESS is returned, as for a control without a driver.
EFI_STATUS RunQuestionCallback(SetupControlRecord* Control, EFI_QUESTION_ID QuestionId, UINTN Selector);
