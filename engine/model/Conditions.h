// Condition levels of controls, the checks with their error boxes, the default values of a page,
// and the link targets of REF ops: what the views ask about a control before they show it, and how
// links into other formsets are bound after the page table is packed.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/DevicePath.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

// Condition levels.
constexpr UINT8 kConditionActive = 0;
constexpr UINT8 kConditionSuppressed = 1;  // SUPPRESS_IF or DISABLE_IF true
constexpr UINT8 kConditionGrayedOut = 3;
constexpr UINT8 kConditionInconsistent = 4;
constexpr UINT8 kConditionNoSubmit = 5;

// Open scopes one evaluation keeps; deeper ones give no level of their own.
constexpr UINTN kConditionNestDepth = 50;

// The user's access level, written by the password prompts; 1 is limited (user) access.
extern UINT32 UserAccessLevel;
constexpr UINT32 kUserAccessLimited = 1;

// ---- levels ------------------------------------------------------------------------------------

// The level of a control from the condition scopes around it and the access rule. Runs the
// control's form-map READ and WRITE expressions first.
UINT8 GetControlConditionState(const SetupControlRecord* Control);
// The level of an arbitrary condition op for the question op of Control (the suppression of a
// ONE_OF option, for example).
UINT8 EvaluateConditionBytes(const SetupControlRecord* Control, const UINT8* ConditionOp, const UINT8* QuestionOp);

// ---- checks ------------------------------------------------------------------------------------

// The first failing inconsistency check of the page, shown in a message box; TRUE after the box.
BOOLEAN CheckInconsistentIf(UINT32 PageId);
// The first failing submit check of any live page, shown in a message box; TRUE after the box.
BOOLEAN CheckNoSubmitIf();

// ---- defaults ----------------------------------------------------------------------------------

// Writes the defaults of DefaultId (by its low byte) of every control of the control's page into
// the value cache, and the computed defaults; EFI_UNSUPPORTED for a page without handle.
EFI_STATUS LoadPageDefaults(const SetupControlRecord* Control, UINT16 DefaultId);
// The value of the control's first DEFAULT given by a VALUE expression, converted to the
// question's storage width (a number cut or zero-extended to it); that width, 0 when the expression
// gives no value (nothing is written then). Value must hold 22 bytes.
UINTN EvaluateDefaultExpression(const SetupControlRecord* Control, UINT8* Value);

// ---- link targets ------------------------------------------------------------------------------

// Binds the destination page of a REF control of Page that points into another formset, at a
// device path or at the question's value. EFI_INVALID_PARAMETER for a control that is no REF.
EFI_STATUS ResolveRefTargets(SetupPageRecord* Page, SetupControlRecord* Control);
// The first live page in table order with that formset GUID and form id; EFI_INVALID_PARAMETER
// when none.
EFI_STATUS FindPageByFormsetForm(const EFI_GUID* FormsetGuid, UINT16 FormId, UINT32* PageId);
// The device path of the driver that installed the package list (not to be freed).
EFI_STATUS GetHandleDevicePath(EFI_HII_HANDLE HiiHandle, EFI_DEVICE_PATH_PROTOCOL** DevicePath);
// The device path as text (a pool string the caller frees).
EFI_STATUS ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR16** Text);
// Forgets the device-path texts kept per package list (after a package list goes away).
VOID FreeDevicePathTextCache();
// Frees the texts, forgets the located protocols and the access level (the driver's teardown).
VOID ResetConditionsState();
