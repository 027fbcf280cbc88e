// Package notifications, their coalescing, and the changes of the forms model they lead to.
#include "engine/model/PackageNotify.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/ifr/IfrParser.h"
#include "engine/ifr/InitialParse.h"
#include "engine/ifr/ScopeIndex.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/FormsetPackages.h"
#include "engine/model/QuestionIndex.h"
#include "engine/model/SetupData.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"

PackageNotifyQueueHead* PackageNotifyQueue;
BOOLEAN PackageNotifyBusy;
BOOLEAN PackageDrainGuard;
EFI_HII_HANDLE RemovedPackageHandle;
UINT64 DynamicPageCounter;

namespace {

// The page the graphical setup showed when its list was removed.
BOOLEAN ShownPageRemoved;
UINT64 ShownPageRemovedHandle;
UINT16 ShownPageRemovedFormId;

UINT64 HandleValue(EFI_HII_HANDLE Handle) { return reinterpret_cast<UINT64>(Handle); }

// The generated root entry is told by its package, since it shares the first entry's handle.
BOOLEAN IsGeneratedEntry(const FormsetPackageEntry& Entry) {
  return GeneratedRootFormset != nullptr && Entry.FormPackage == GeneratedRootFormset;
}

// The real package entry of the list, searched among all entries (a list added since the full
// parse comes after the generated one); FormsetPackageCount when there is none.
UINTN FindPackageEntry(EFI_HII_HANDLE Handle) {
  for (UINTN i = 0; FormsetPackageEntries != nullptr && i < FormsetPackageCount; i++) {
    const FormsetPackageEntry& entry = FormsetPackageEntries[i];
    if (!IsGeneratedEntry(entry) && entry.HiiHandle == HandleValue(Handle)) return i;
  }
  return FormsetPackageCount;
}

BOOLEAN IsKnownPackageList(EFI_HII_HANDLE Handle) {
  return Handle != nullptr && FindPackageEntry(Handle) < FormsetPackageCount;
}

UINT8* CopyPackage(const UINT8* Package) {
  UINTN length = HiiPackageLength(Package);
  if (length < sizeof(EFI_HII_PACKAGE_HEADER)) return nullptr;
  auto* copy = static_cast<UINT8*>(AllocateBuffer(length));
  if (copy != nullptr) std::memcpy(copy, Package, length);
  return copy;
}

// The given package copied, or the list's own exported.
UINT8* TakePackage(EFI_HII_HANDLE Handle, const UINT8* Package, UINTN* ExportSize) {
  *ExportSize = 0;
  if (Package != nullptr) return CopyPackage(Package);
  return ExportFormPackage(Handle, ExportSize);
}

// An older node (towards Next) of the handle with that type.
PackageNotifyNode* FindOlderNode(PackageNotifyNode* Node, EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE Type) {
  for (PackageNotifyNode* node = Node->Next; node != nullptr; node = node->Next) {
    if (node->HiiHandle == Handle && node->NotifyType == Type) return node;
  }
  return nullptr;
}

BOOLEAN IsInQueue(const PackageNotifyNode* Node) {
  for (PackageNotifyNode* node = PackageNotifyQueue->Oldest; node != nullptr; node = node->Previous) {
    if (node == Node) return TRUE;
  }
  return FALSE;
}

// Every node of the handle, the given one too.
VOID UnlinkAllOfHandle(EFI_HII_HANDLE Handle) {
  for (PackageNotifyNode* node = PackageNotifyQueue->Oldest; node != nullptr;) {
    PackageNotifyNode* newer = node->Previous;
    if (node->HiiHandle == Handle) UnlinkPackageNotifyNode(node);
    node = newer;
  }
}

// Sets entry Index of Set to a copy of Size bytes (empty for 0); FALSE when out of memory.
BOOLEAN SetEntryBytes(VariableCacheEntry* Set, UINT32 Index, const UINT8* Bytes, UINTN Size) {
  if (Set == nullptr || Index >= VariableSetCount(Set)) return TRUE;
  UINT8* copy = nullptr;
  if (Size != 0) {
    copy = static_cast<UINT8*>(AllocateBuffer(Size));
    if (copy == nullptr) return FALSE;
    std::memcpy(copy, Bytes, Size);
  }
  FreePoolAndClear(&Set[Index].Buffer);
  Set[Index].Buffer = copy;
  Set[Index].Size = Size;
  return TRUE;
}

// What the removed package copy leaves behind in the look-ups derived from the packages.
VOID ForgetPackageDerivedState() {
  FreeQuestionIndex();
  FreeScopeIndex();
  FreeDevicePathTextCache();
}

}  // namespace

// ---- the queue ---------------------------------------------------------------------------------

EFI_STATUS EFIAPI OnFormPackageNotify(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                      const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE Handle,
                                      EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  if (PackageNotifyQueue == nullptr) {
    PackageNotifyQueue = static_cast<PackageNotifyQueueHead*>(AllocateZeroedBuffer(sizeof(PackageNotifyQueueHead)));
    if (PackageNotifyQueue == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  auto* node = static_cast<PackageNotifyNode*>(AllocateZeroedBuffer(sizeof(PackageNotifyNode)));
  if (node == nullptr) return EFI_OUT_OF_RESOURCES;
  node->HiiHandle = Handle;
  node->NotifyType = NotifyType;
  // The list as it is now: by the time the loop acts it may have changed again.
  if (NotifyType == EFI_HII_DATABASE_NOTIFY_NEW_PACK || NotifyType == EFI_HII_DATABASE_NOTIFY_ADD_PACK) {
    node->FormPackage = ExportFormPackage(Handle, &node->ExportSize);
  }
  node->Next = PackageNotifyQueue->Newest;
  if (PackageNotifyQueue->Newest != nullptr) PackageNotifyQueue->Newest->Previous = node;
  PackageNotifyQueue->Newest = node;
  if (PackageNotifyQueue->Oldest == nullptr) PackageNotifyQueue->Oldest = node;
  PackageNotifyQueue->Count++;
  PackageNotifyBusy = TRUE;
  return EFI_SUCCESS;
}

VOID UnlinkPackageNotifyNode(PackageNotifyNode* Node) {
  if (Node == nullptr || PackageNotifyQueue == nullptr) return;
  if (Node->Next != nullptr) Node->Next->Previous = Node->Previous;
  if (Node->Previous != nullptr) Node->Previous->Next = Node->Next;
  if (PackageNotifyQueue->Oldest == Node) PackageNotifyQueue->Oldest = Node->Previous;
  if (PackageNotifyQueue->Newest == Node) PackageNotifyQueue->Newest = Node->Next;
  if (PackageNotifyQueue->Count != 0) PackageNotifyQueue->Count--;
  FreePoolAndClear(&Node->FormPackage);
  FreePoolAndClear(&Node);
}

EFI_STATUS RemovePackageNotifyNodes(UINTN Mode, EFI_HII_HANDLE HiiHandle, PackageNotifyNode* Node) {
  if (PackageNotifyQueue == nullptr) return EFI_INVALID_PARAMETER;
  if (Mode == kUnlinkNode) {
    if (Node == nullptr || !IsInQueue(Node)) return EFI_NOT_FOUND;
    UnlinkPackageNotifyNode(Node);
    return EFI_SUCCESS;
  }
  if (Mode != kUnlinkOthersOfHandle && Mode != kUnlinkOthersLikeNode) return EFI_INVALID_PARAMETER;
  if (Mode == kUnlinkOthersLikeNode && Node == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HII_HANDLE handle = Mode == kUnlinkOthersLikeNode ? Node->HiiHandle : HiiHandle;
  BOOLEAN unlinked = FALSE;
  for (PackageNotifyNode* node = PackageNotifyQueue->Oldest; node != nullptr;) {
    PackageNotifyNode* newer = node->Previous;
    BOOLEAN same = node != Node && node->HiiHandle == handle &&
                   (Mode == kUnlinkOthersOfHandle || node->NotifyType == Node->NotifyType);
    if (same) {
      UnlinkPackageNotifyNode(node);
      unlinked = TRUE;
    }
    node = newer;
  }
  return unlinked ? EFI_SUCCESS : EFI_NOT_FOUND;
}

VOID DropPackageNotifications() {
  if (PackageNotifyQueue == nullptr) return;
  while (PackageNotifyQueue->Oldest != nullptr) UnlinkPackageNotifyNode(PackageNotifyQueue->Oldest);
  PackageNotifyQueue->Count = 0;
}

EFI_STATUS CoalescePackageNotifications() {
  if (PackageNotifyQueue == nullptr) return EFI_NOT_FOUND;

  // Only the newest removal and the newest addition of each list stay.
  for (PackageNotifyNode* node = PackageNotifyQueue->Newest; node != nullptr; node = node->Next) {
    if (node->NotifyType == EFI_HII_DATABASE_NOTIFY_REMOVE_PACK ||
        node->NotifyType == EFI_HII_DATABASE_NOTIFY_ADD_PACK) {
      RemovePackageNotifyNodes(kUnlinkOthersLikeNode, nullptr, node);
    }
  }

  PackageNotifyNode* node = PackageNotifyQueue->Newest;
  while (node != nullptr) {
    EFI_HII_HANDLE handle = node->HiiHandle;
    PackageNotifyNode* older = node->Next;
    if (node->NotifyType == EFI_HII_DATABASE_NOTIFY_REMOVE_PACK) {
      // A list that came and went since the last drain leaves nothing behind, known or not: its
      // NEW_PACK carries the package of a list that is gone.
      if (FindOlderNode(node, handle, EFI_HII_DATABASE_NOTIFY_NEW_PACK) != nullptr) {
        UnlinkAllOfHandle(handle);
        node = PackageNotifyQueue->Newest;
        continue;
      }
      if (!IsKnownPackageList(handle)) {
        UnlinkPackageNotifyNode(node);
        node = older;
        continue;
      }
      RemovePackageNotifyNodes(kUnlinkOthersOfHandle, handle, node);
      node = node->Next;
      continue;
    }
    if (node->NotifyType == EFI_HII_DATABASE_NOTIFY_ADD_PACK) {
      if (!IsKnownPackageList(handle)) {
        // A list that is new since the last drain and was updated since: its NEW_PACK stays with
        // the updated package, the update's nodes go.
        PackageNotifyNode* added = FindOlderNode(node, handle, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
        if (added == nullptr) {
          UnlinkPackageNotifyNode(node);
          node = older;
          continue;
        }
        FreePoolAndClear(&added->FormPackage);
        added->FormPackage = node->FormPackage;
        added->ExportSize = node->ExportSize;
        node->FormPackage = nullptr;
        RemovePackageNotifyNodes(kUnlinkOthersOfHandle, handle, added);
        node = added;
        continue;
      }
      if (PackageRemovalPending && RemovedPackageHandle != nullptr) {
        RemovePackageNotifyNodes(kUnlinkOthersOfHandle, RemovedPackageHandle, node);
      }
      // An update's removal stays with it, also while another removal is pending: the walk goes
      // on after that REMOVE_PACK.
      PackageNotifyNode* removal = FindOlderNode(node, handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
      node = removal != nullptr ? removal->Next : node->Next;
      continue;
    }
    node = older;
  }
  return EFI_SUCCESS;
}

// ---- applying them -----------------------------------------------------------------------------

EFI_STATUS ParseFormsetPackage(FormsetPackageEntry* Entry) {
  if (Entry == nullptr) return EFI_INVALID_PARAMETER;
  JoinedFormsTables previous = JoinedTables;
  EFI_STATUS status = UnpackTablesForParse();
  if (EFI_ERROR(status)) return status;
  EFI_STATUS parse = ParseFormPackage(Entry);
  // A pack that fails leaves the table before it current; FreeJoinedTables keeps what is current.
  PackFormsetGuidList();
  PackVariableTable();
  PackPageTable();
  FormsUi.RebindFormElements(JoinedTables.PageTable);
  FreeJoinedTables(&previous);
  return parse;
}

EFI_STATUS AddPackageListPages(EFI_HII_HANDLE HiiHandle, const UINT8* Package) {
  if (FormsetPackageEntries == nullptr || FormsetPackageCount == 0) return EFI_NOT_READY;
  UINTN exportSize = 0;
  UINT8* package = TakePackage(HiiHandle, Package, &exportSize);
  if (package == nullptr) return EFI_NOT_FOUND;

  // The entries and the handles grow by one; the new list goes last.
  const UINTN count = FormsetPackageCount;
  auto* entries = static_cast<FormsetPackageEntry*>(AllocateZeroedBuffer((count + 1) * sizeof(FormsetPackageEntry)));
  auto* handles = static_cast<EFI_HII_HANDLE*>(AllocateZeroedBuffer((count + 1) * sizeof(EFI_HII_HANDLE)));
  if (entries == nullptr || handles == nullptr) {
    FreePoolAndClear(&entries);
    FreePoolAndClear(&handles);
    FreePoolAndClear(&package);
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(entries, FormsetPackageEntries, count * sizeof(FormsetPackageEntry));
  UINTN kept = PackageListHandleCount < count ? PackageListHandleCount : count;
  if (PackageListHandles != nullptr && kept != 0)
    std::memcpy(handles, PackageListHandles, kept * sizeof(EFI_HII_HANDLE));
  FormsetPackageEntry& added = entries[count];
  added.FormPackage = package;
  added.HiiHandle = HandleValue(HiiHandle);
  added.ExportedListSize = exportSize;
  handles[count] = HiiHandle;
  FreePoolAndClear(&FormsetPackageEntries);
  FreePoolAndClear(&PackageListHandles);
  FormsetPackageEntries = entries;
  PackageListHandles = handles;
  FormsetPackageCount = count + 1;
  PackageListHandleCount = count + 1;

  GetFormsetClassSubclass(&FormsetPackageEntries[count]);
  UINT32 previous = GetVariableCount();
  EFI_STATUS status = ParseFormsetPackage(&FormsetPackageEntries[count]);
  GrowVariableCaches(HiiHandle, previous);
  if (!EFI_ERROR(status)) DynamicPageCounter++;
  StoreDynamicPageCount();
  return status;
}

EFI_STATUS RemovePackageListPages(EFI_HII_HANDLE HiiHandle) {
  if (HiiHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (FormsetPackageEntries == nullptr || FormsetPackageCount == 0) return EFI_NOT_READY;
  const UINT64 handle = HandleValue(HiiHandle);
  const UINT32 pages = GetPageCount();
  for (UINT32 i = 1; i < pages; i++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(i, &page)) || page->HiiHandle != handle) continue;
    for (UINT32 c = 0; c < page->ControlCount; c++) {
      UINT32 offset = page->ControlOffsets[c];
      if (ControlBlob == nullptr || offset + sizeof(SetupControlRecord) > ControlBlobUsed) continue;
      // Handle 0 frees the record's slot for the next parse.
      reinterpret_cast<SetupControlRecord*>(ControlBlob + offset)->HiiHandle = 0;
    }
    // The tab shows this page's record, so its form and list are the page's.
    if (UiElementNode* tab = FormsUi.FindFormTab(i)) AppendRemovedFormTab(tab);
    if (i == CurrentPageId) {
      ShownPageRemoved = TRUE;
      ShownPageRemovedHandle = handle;
      ShownPageRemovedFormId = page->FormId;
    }
    page->HiiHandle = kPageHandleRemoved;
  }
  CloseRefreshEvents(HiiHandle);
  if (DynamicPageCounter > 0) {
    DynamicPageCounter--;
    StoreDynamicPageCount();
  }
  UINTN index = FindPackageEntry(HiiHandle);
  if (index < FormsetPackageCount) {
    FormsetPackageEntry& entry = FormsetPackageEntries[index];
    entry.Class = 0;
    entry.ExportedListSize = 0;
    entry.Parsed = 0;
    entry.Subclass = 0;
    FreePoolAndClear(&entry.FormPackage);
  }
  ForgetPackageDerivedState();
  return EFI_SUCCESS;
}

EFI_STATUS UpdatePackageListPages(EFI_HII_HANDLE HiiHandle, const UINT8* Package) {
  if (FormsetPackageEntries == nullptr || FormsetPackageCount == 0) return EFI_NOT_READY;
  UINTN index = FindPackageEntry(HiiHandle);
  if (HiiHandle == nullptr || index >= FormsetPackageCount) return AddPackageListPages(HiiHandle, Package);
  UINTN exportSize = 0;
  UINT8* package = TakePackage(HiiHandle, Package, &exportSize);
  if (package == nullptr) return EFI_NOT_FOUND;
  if (FormsetPackageEntries[index].FormPackage != nullptr) {
    // No removal came first: the live pages go now, so that nothing points into the package they
    // were parsed from, and the new parse takes their slots.
    RemovePackageListPages(HiiHandle);
    PackageRemovalPending = TRUE;
    RemovedPackageHandle = HiiHandle;
  }
  FormsetPackageEntry* entry = &FormsetPackageEntries[index];
  entry->FormPackage = package;
  entry->ExportedListSize = exportSize;
  GetFormsetClassSubclass(entry);
  UINT32 previous = GetVariableCount();
  EFI_STATUS status = ParseFormsetPackage(entry);
  GrowVariableCaches(HiiHandle, previous);
  if (status == EFI_SUCCESS) DynamicPageCounter++;
  StoreDynamicPageCount();
  return status;
}

VOID GrowVariableCaches(EFI_HII_HANDLE HiiHandle, UINT32 PreviousCount) {
  const UINT32 count = GetVariableCount();
  if (count > PreviousCount) {
    ResizeVariableCaches(count);
    for (UINT32 i = PreviousCount; i < count; i++) {
      UINTN size = 0;
      UINT8* value = ReadVariableByIndex(i, &size);
      SetEntryBytes(VariableCache, i, value, size);
      SetEntryBytes(StandardDefaults, i, value, size);
      SetEntryBytes(ManufacturingDefaults, i, value, size);
      FreePoolAndClear(&value);
    }
  }

  // The highest index that was there before: new variables from the first one on take their
  // standard defaults into the cache. (Before any variable, variable 0 counts as old.)
  const UINT32 highestOld = PreviousCount == 0 ? 0 : PreviousCount - 1;
  const UINT64 handle = HandleValue(HiiHandle);
  const UINT32 pages = GetPageCount();
  for (UINT32 i = 1; handle != 0 && i < pages; i++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(i, &page)) || page->HiiHandle != handle) continue;
    if ((page->Flags & kPageFlagExternalFormset) != 0 && page->ParentPageId == 0) {
      page->ParentPageId = ExternalFormsetsPageId;
    }
    FormsUi.BuildFormItemList(i, i + 1);
    ApplyPageDefaults(page, highestOld);
  }

  if (ShownPageRemoved) {
    UINT32 target = ExternalFormsetsPageId;
    for (UINT32 i = 1; pages >= 2 && i < pages; i++) {
      SetupPageRecord* page = nullptr;
      if (!EFI_ERROR(GetPageRecord(i, &page)) && page->HiiHandle == ShownPageRemovedHandle &&
          page->FormId == ShownPageRemovedFormId) {
        target = i;
        break;
      }
    }
    ShownPageRemoved = FALSE;
    FormsUi.SwitchToForm(target);
  }
}

EFI_STATUS FinishFormsUpdate() {
  if (PackageRemovalPending && RemovedPackageHandle != nullptr) {
    GrowVariableCaches(RemovedPackageHandle, GetVariableCount());
    RemovedPackageHandle = nullptr;
    PackageRemovalPending = FALSE;
  }
  const UINT32 pages = GetPageCount();
  if (pages == 0 || FormsetPackageEntries == nullptr || FormsetPackageCount == 0) return EFI_UNSUPPORTED;
  // A page whose list did not come back keeps its slot and id, holding no live page.
  for (UINT32 i = 1; i < pages; i++) {
    SetupPageRecord* page = nullptr;
    if (!EFI_ERROR(GetPageRecord(i, &page)) && page->HiiHandle == kPageHandleRemoved) page->HiiHandle = kPageHandleNone;
  }
  return EFI_SUCCESS;
}

VOID DrainPackageNotifications() {
  // Not while a driver callback of the engine runs with the drain guard set.
  if (InCallbackFlag && PackageDrainGuard) return;
  CoalescePackageNotifications();
  while (PackageNotifyQueue && PackageNotifyQueue->Oldest) {
    PackageNotifyNode* node = PackageNotifyQueue->Oldest;
    EFI_HII_HANDLE handle = node->HiiHandle;
    switch (node->NotifyType) {
      case EFI_HII_DATABASE_NOTIFY_NEW_PACK:
        if (PackageRemovalPending && RemovedPackageHandle) FinishFormsUpdate();
        AddPackageListPages(handle, node->FormPackage);
        break;
      case EFI_HII_DATABASE_NOTIFY_REMOVE_PACK:
        if (PackageRemovalPending && RemovedPackageHandle) FinishFormsUpdate();
        RemovePackageListPages(handle);
        PackageRemovalPending = 1;
        RemovedPackageHandle = handle;
        break;
      case EFI_HII_DATABASE_NOTIFY_ADD_PACK:
        UpdatePackageListPages(handle, node->FormPackage);
        PackageRemovalPending = 0;
        FinishFormsUpdate();
        break;
      default: break;
    }
    // The handlers may have queued or dropped nodes; the one taken is unlinked only if still there.
    if (PackageNotifyQueue && PackageNotifyQueue->Oldest == node)
      UnlinkPackageNotifyNode(node);
    else if (PackageNotifyQueue)
      RemovePackageNotifyNodes(kUnlinkNode, handle, node);
  }
  PackageNotifyBusy = 0;
}

// ---- the dynamic page counter ------------------------------------------------------------------

EFI_STATUS StoreDynamicPageCount() {
  UINT64 value = DynamicPageCounter;
  EFI_STATUS status = EngineServices.RuntimeServices->SetVariable(
      const_cast<CHAR16*>(u"DynamicPageCount"), const_cast<EFI_GUID*>(&gDynamicPageCountGuid),
      EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(value), &value);
  ReloadCachedVariable(kVarFormsetPageCount);
  return status;
}

VOID ResetPackageNotifyState() {
  DropPackageNotifications();
  FreePoolAndClear(&PackageNotifyQueue);
  PackageNotifyBusy = FALSE;
  PackageDrainGuard = FALSE;
  RemovedPackageHandle = nullptr;
  ShownPageRemoved = FALSE;
  ShownPageRemovedHandle = 0;
  ShownPageRemovedFormId = 0;
  DynamicPageCounter = 0;
}
