// The boot-flow table: what a boot flow (a 32-bit number from "BootFlow", "TPMBootFlow" or a POST
// key) makes this boot do before or instead of the normal boot, and what happens when the boot
// options are used up. Also the secure-boot violation boxes of a refused image and the search for
// the firmware-update capsule among the capsules the OS handed over.
#pragma once

#include "SetupGuids.h"
#include "uefi/UefiSpec.h"

struct BootFlowEntry;
// A row's action, called with the row; its status is the dispatch's when the row keeps it.
typedef EFI_STATUS(EFIAPI* BOOT_FLOW_CALLBACK)(const BootFlowEntry* Row);

struct BootFlowEntry {
  UINT32 Flow;
  UINT16 Class;     // formset class of the page to open; 0 = no page
  UINT16 Subclass;  // formset subclass
  UINT16 FormId;
  UINT16 MessageId;            // HII string of the driver's package; 0 = none
  UINT16 MessageTimeout;       // seconds until the message closes; 0 = it stays
  UINT8 OpenPage;              // open the page during dispatch
  UINT8 KeepStatus;            // 0: the dispatch answers EFI_UNSUPPORTED
  UINT8 NotStartedWhenUsedUp;  // options used up: EFI_NOT_STARTED, else EFI_UNSUPPORTED
  UINT8 TryRemovable;          // options used up: the removable-media file, then the shell file
  UINT8 Stop;                  // clear the setup request and answer EFI_NOT_STARTED
  BOOT_FLOW_CALLBACK Callback;
};
static_assert(offsetof(BootFlowEntry, Class) == 4);
static_assert(offsetof(BootFlowEntry, FormId) == 8);
static_assert(offsetof(BootFlowEntry, MessageTimeout) == 12);
static_assert(offsetof(BootFlowEntry, OpenPage) == 14);
static_assert(offsetof(BootFlowEntry, Stop) == 18);
static_assert(offsetof(BootFlowEntry, Callback) == 24);
static_assert(sizeof(BootFlowEntry) == 32);

// The flow of the row that ends a table.
constexpr UINT32 kBootFlowTableEnd = 0xFFFFFFFF;
constexpr UINTN kBootFlowRowCount = 14;  // thirteen rows and the end row

// The built-in table. Static but for the callback of row 0x1005, which an OEM key handler fills.
extern BootFlowEntry BootFlowTable[kBootFlowRowCount];
// The table the operations use: BootFlowTable; tests point it at one of their own.
extern BootFlowEntry* BootFlowTableInUse;
// The page-table index of the page a boot flow asked the setup to open is StartPageIndex
// (engine/session/FormsUi.h).

// The message box a row's message shows, while it stands; null otherwise.
extern VOID* BootFlowMessageBox;

// Puts the table back, closes a row message still shown and its timer (the driver's teardown).
VOID ResetBootFlowState();

// ---- operations --------------------------------------------------------------------------------

// The flow this boot runs: "BootFlow" (0 when absent), replaced by a non-zero "TPMBootFlow".
UINT32 ReadCurrentBootFlow();
// The first row of the table in use for Flow, or null.
const BootFlowEntry* FindBootFlowRow(UINT32 Flow);

// Runs the current flow's row: its callback, its message, its page and its stop byte. A flow
// without a row does nothing and answers EFI_SUCCESS.
EFI_STATUS DispatchBootFlow();
// What the current flow does when the boot options are used up: a row with a page opens it and
// answers EFI_NOT_STARTED; otherwise the removable-media file and the shell file are tried when
// the row says so, and the answer is EFI_NOT_STARTED or EFI_UNSUPPORTED as the row says. No row:
// EFI_SUCCESS.
EFI_STATUS BootRemovableDefault();
// The first page of the forms model whose formset class, subclass and form id are the row's
// becomes StartPageIndex, and setup is requested; nothing changes when none matches.
VOID OpenBootFlowPage(const BootFlowEntry* Row);

// Row 0x0A: boots the option of the last Key#### hot key; EFI_NOT_FOUND when there was none.
EFI_STATUS EFIAPI BootHotKeyOption(const BootFlowEntry* Row);
// Row 7: the boot manager hands control back after its first boot attempt. EFI_SUCCESS.
EFI_STATUS EFIAPI MarkBootAndReturn(const BootFlowEntry* Row);

// The "Secure Boot Violation" box, for EFI_SECURITY_VIOLATION only.
VOID ShowSecurityViolationBox(EFI_STATUS Status);
// The same box for EFI_SECURITY_VIOLATION or EFI_ACCESS_DENIED, with the boot phase 5 while it
// is shown, and the boot logo table invalidated after it.
VOID ShowSecureBootViolation(EFI_STATUS Status);

// ---- the firmware-update capsule ---------------------------------------------------------------

// "FwUpdCapGuid": the 16-byte wrapper GUID, when set.
inline constexpr EFI_GUID gFwUpdateCapsuleGuidVariableGuid = {
    0x8E99C26B, 0x2C18, 0x44CE, {0x9F, 0x89, 0x1D, 0x93, 0x48, 0x57, 0xCE, 0xA2}};
// The wrapper GUID without that variable.
inline constexpr EFI_GUID gDefaultFwUpdateWrapperGuid = {
    0xBAE076F7, 0x0D29, 0x538D, {0xA2, 0x98, 0xB7, 0x6D, 0x33, 0x42, 0xA7, 0x18}};
// The firmware-update capsule itself is gFirmwareCapsuleHeaderGuid (SetupGuids.h).

// The first update capsule among the UEFI capsule HOBs: one that begins with the update GUID,
// bare or inside a wrapper (whose header is skipped). Every header is checked against the bytes
// the HOB gives before a field of it is used; a capsule that fails is skipped. *Capsule and *Size
// are left unchanged when none is found (EFI_NOT_FOUND).
EFI_STATUS FindFwUpdateCapsule(VOID** Capsule, UINTN* Size);
