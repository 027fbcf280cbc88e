// The engine's Form Browser2: other drivers show their forms through SendForm, which runs the
// graphical setup over their package lists, and read or change the browser's pending copy of one of
// their buffer varstores from inside their Config Access calls through BrowserCallback. The driver
// entry removes any Form Browser2 another driver installed and installs this one.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/Protocol/FormBrowser2.h"
#include "uefi/UefiBase.h"

// The installed interface: SendForm, BrowserCallback.
extern EFI_FORM_BROWSER2_PROTOCOL FormBrowser2;

// Uninstalls the Form Browser2 of the first handle that carries one; failures are silent.
VOID UninstallForeignFormBrowser();

// Refused with the box "SendForm Unsupported" (post-manager slot 4) and EFI_UNSUPPORTED while the
// setup runs or the text application exists; EFI_INVALID_PARAMETER without handles; EFI_NOT_FOUND
// when none of them holds a formset. Otherwise the graphical setup runs over the package lists
// that hold a formset (the full parse takes only them) and its status is returned. The form id and
// the screen dimensions are not used; *ActionRequest (optional) is set to none. The caller's TPL
// and the boot manager's setup request are the same afterwards, and notifications queued while it
// ran are dropped.
EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handles, UINTN HandleCount,
                           EFI_GUID* FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// Only while a driver callback of the engine runs (else EFI_UNSUPPORTED). The variable is the
// buffer varstore with that GUID and name (the one of the current callback context's package list
// when several match, else the last), or without a GUID the current context's variable. Retrieve:
// the pending value as configuration elements after the routing header ("OFFSET=...&WIDTH=...
// &VALUE=..."), *ResultsDataSize its bytes with the NUL (EFI_BUFFER_TOO_SMALL when the buffer is
// smaller). Set: the elements in ResultsData (at most *ResultsDataSize bytes) become the pending
// value. EFI_INVALID_PARAMETER for a null size, a null buffer of a nonzero size or an EFI varstore;
// EFI_NOT_FOUND when there is no such variable or no pending value; EFI_UNSUPPORTED for a
// name/value varstore.
EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                  const CHAR16* VariableName);

// The ConfigResp of Size bytes of Buffer under Header (one block from offset 0) through Configuration
// Routing's BlockToConfig; *Response a new string. EFI_UNSUPPORTED for a name/value varstore.
EFI_STATUS BlockToConfigResponse(const SetupVariableRecord* Record, const UINT8* Buffer, UINTN Size,
                                 const CHAR16* Header, CHAR16** Response);
// Writes every "&OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex>" block of Response into *Buffer (*Size bytes,
// the variable's size; the value's digits are its bytes, the last byte first). A block that does
// not lie wholly inside the variable, a width of 0, a value with more digits than its width holds,
// malformed digits or no block at all: EFI_INVALID_PARAMETER and *Size 0. The buffer keeps its size.
EFI_STATUS ConfigResponseToBlock(UINT8** Buffer, UINTN* Size, const CHAR16* Response);

// Forgets the SendForm list (the driver's teardown).
VOID ResetFormBrowserState();
