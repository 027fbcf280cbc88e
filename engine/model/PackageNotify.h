// Package notifications of the HII database for FORMS packages, and the operations that apply them
// to the forms model while the setup runs: the pages of a new package list are added, those of a
// removed one are taken out, an updated one is parsed again into the page ids it had, and an update
// is finished so that page ids, caches and the shown page agree. The dynamic page counter keeps
// the "DynamicPageCount" variable.
//
// The notification only queues. The main loops (the graphical main loop and the text application)
// drain the queue between their passes (DrainPackageNotifications): CoalescePackageNotifications,
// then each node from the oldest on by its type (NEW_PACK: AddPackageListPages; REMOVE_PACK:
// RemovePackageListPages, then the removal is pending; ADD_PACK: UpdatePackageListPages),
// FinishFormsUpdate where a pending removal is to end, and UnlinkPackageNotifyNode; then the busy
// flag is cleared. A loop does not drain while a driver callback of the engine runs
// (InCallbackFlag) and its drain guard is set.
#pragma once

#include "SetupRecords.h"
#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/UefiBase.h"

// ---- the queue ---------------------------------------------------------------------------------

struct PackageNotifyNode {
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_DATABASE_NOTIFY_TYPE NotifyType;  // NEW_PACK, REMOVE_PACK or ADD_PACK
  UINT8* FormPackage;                       // the list's FORMS package as it was exported; null for REMOVE_PACK
  UINTN ExportSize;                         // bytes of the exported package list
  PackageNotifyNode* Next;                  // towards older nodes
  PackageNotifyNode* Previous;              // towards newer nodes
};

struct PackageNotifyQueueHead {
  UINTN Count;
  PackageNotifyNode* Oldest;
  PackageNotifyNode* Newest;
};

// Allocated with the first notification; null before it.
extern PackageNotifyQueueHead* PackageNotifyQueue;
// Set by every queued notification, cleared by the loop that drained the queue.
extern BOOLEAN PackageNotifyBusy;
// The text application's drain guard: set while it drains. The graphical loop does not drain while
// it is set together with the in-callback flag.
extern BOOLEAN PackageDrainGuard;
// The package list whose removal is pending (PackageRemovalPending, FormsModel.h); the loop sets
// both after a removal, FinishFormsUpdate ends them.
extern EFI_HII_HANDLE RemovedPackageHandle;

// The HII database's notification of NEW_PACK, REMOVE_PACK and ADD_PACK for FORMS packages: a
// node at the newest end (the list's FORMS package exported at once for NEW_PACK and ADD_PACK),
// and the busy flag. EFI_OUT_OF_RESOURCES queues nothing.
EFI_STATUS EFIAPI OnFormPackageNotify(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                      const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE Handle,
                                      EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// Before each drain: of the REMOVE_PACK and ADD_PACK nodes of a list only the newest of each type
// stays; a removal drops the other nodes of its list (all of them, itself too, when the list was
// new since the last drain); a list new since the last drain and updated since keeps only its
// NEW_PACK, with the updated package; other notifications for lists the forms model does not know
// are dropped; and an update's REMOVE_PACK and ADD_PACK stay together. EFI_NOT_FOUND without a
// queue.
EFI_STATUS CoalescePackageNotifications();

// Modes of RemovePackageNotifyNodes.
constexpr UINTN kUnlinkNode = 0;            // the given node
constexpr UINTN kUnlinkOthersOfHandle = 1;  // every node of the handle but the given one
constexpr UINTN kUnlinkOthersLikeNode = 3;  // every other node with the given node's handle and type
// Walks from the oldest node to the newest. EFI_NOT_FOUND when nothing was unlinked,
// EFI_INVALID_PARAMETER without a queue or for another mode.
EFI_STATUS RemovePackageNotifyNodes(UINTN Mode, EFI_HII_HANDLE HiiHandle, PackageNotifyNode* Node);
// Takes the node out of the queue and frees it with its package.
VOID UnlinkPackageNotifyNode(PackageNotifyNode* Node);
// Frees every queued node (SendForm's end, the driver's teardown); the head stays.
VOID DropPackageNotifications();

// ---- applying them -----------------------------------------------------------------------------

// Pages for a package list that is new to the forms model: its package entry (the generated root
// entry keeps its place, now second to last), the parse, the caches of its new variables and the
// counter. Package (optional, not kept: a copy is taken) is the list's FORMS package; without one
// the list is exported. Nothing happens before the first full parse (EFI_NOT_READY) or when the
// list holds no formset (EFI_NOT_FOUND); otherwise the status of the parse.
EFI_STATUS AddPackageListPages(EFI_HII_HANDLE HiiHandle, const UINT8* Package);
// The pages of the list keep their slots (handle 0xFFFF) until the list is parsed into them again
// or FinishFormsUpdate; their controls' slots are freed (handle 0), their refresh events closed, the
// page shown by the graphical setup remembered, the counter lowered (never below 0) and the list's
// package copy freed. EFI_NOT_READY before the first full parse.
EFI_STATUS RemovePackageListPages(EFI_HII_HANDLE HiiHandle);
// Parses the new FORMS package of a known list (Package, copied, or exported when null) into its
// entry, reusing the slots of its removed pages, then grows the caches and counts the parse. A
// list whose pages are still live loses them first. A list the forms model does not know is
// added (AddPackageListPages). EFI_NOT_READY before the first full parse, EFI_NOT_FOUND when the
// list exports no formset; otherwise the status of the parse. The loop ends the pending removal
// afterwards (PackageRemovalPending cleared, FinishFormsUpdate).
EFI_STATUS UpdatePackageListPages(EFI_HII_HANDLE HiiHandle, const UINT8* Package);
// Parses one package entry into the joined tables: the tables are split, the entry parsed, the
// formset GUID list, the variable table and the page table joined again, the graphical setup's
// elements rebound to the new page table and the previous tables freed. The status of the parse.
EFI_STATUS ParseFormsetPackage(FormsetPackageEntry* Entry);
// Completes a package change: a pending removal ends (the caches grow and the shown page is
// switched), and the pages still waiting for their list (handle 0xFFFF) get handle 0. EFI_UNSUPPORTED
// without pages or package lists.
EFI_STATUS FinishFormsUpdate();
// After a parse of the list: the caches and both defaults sets get the variables from index
// PreviousCount on (read from storage), and every page of the list its parent (pages of other
// formsets under the external-formsets page), its item list in the graphical setup and its
// defaults (new variables' standard defaults into the cache too). A removed page that was shown
// is shown again, or the external-formsets page when it did not come back.
VOID GrowVariableCaches(EFI_HII_HANDLE HiiHandle, UINT32 PreviousCount);
// The queued notifications, applied to the forms model in the order above (the graphical main
// loop's step 6, the text application between two actions); nothing while a driver callback of
// the engine runs with the drain guard set.
VOID DrainPackageNotifications();

// ---- the dynamic page counter ------------------------------------------------------------------

// Package lists parsed live since the last full parse, less the lists removed since; never below 0.
extern UINT64 DynamicPageCounter;
inline constexpr EFI_GUID gDynamicPageCountGuid = {
    0xB63BF800, 0xF267, 0x4F55, {0x92, 0x17, 0xE9, 0x7F, 0xB3, 0xB6, 0x98, 0x46}};
// Writes the counter to "DynamicPageCount" (8 bytes, boot-service access) and reloads cache entry 18.
EFI_STATUS StoreDynamicPageCount();

// Frees the queue and clears the counter and every flag (the driver's teardown).
VOID ResetPackageNotifyState();
