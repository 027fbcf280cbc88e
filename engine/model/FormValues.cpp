// Apply and discard of form values over a page and the pages its links reach.
#include "engine/model/FormValues.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/ConfigAccess.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/values/VariableCache.h"

namespace {

constexpr UINTN kVisitedGrowth = 50;
constexpr UINT32 kDefaultAttributes = 7;  // a record without attributes is written with all three
constexpr UINTN kMaxContainersField = 13;

struct VisitedPageList {
  UINT32* Ids;
  UINTN Count;
  UINTN Capacity;
};
VisitedPageList gVisited;

UINT16 ControlKind(const SetupControlRecord* Control) { return Control->ControlType & kControlTypeMask; }

BOOLEAN IsLink(const SetupControlRecord* Control) {
  return ControlKind(Control) == kControlRef || ControlKind(Control) == kControlSubPageLink;
}

// Password-bearing variables are wiped before their buffers go back to the pool.
VOID ReleaseValue(UINT32 Index, UINT8** Buffer, UINTN Size) {
  if (*Buffer == nullptr) return;
  if (Index == kVarPasswords || Index == kVarDiskSecurity) SecureZeroMem(*Buffer, Size);
  FreePoolAndClear(Buffer);
}

// Size bytes of Image grown to Needed, zero-filled behind; the old image is released.
EFI_STATUS GrowImage(UINT32 Index, UINT8** Image, UINTN* Size, UINTN Needed) {
  if (Needed <= *Size) return EFI_SUCCESS;
  auto* grown = static_cast<UINT8*>(AllocateZeroedBuffer(Needed));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(grown, *Image, *Size);
  ReleaseValue(Index, Image, *Size);
  *Image = grown;
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS WriteImage(UINT32 Index, const UINT8* Image, UINTN Size) {
  if (Index >= GetVariableCount()) return EFI_SUCCESS;
  SetupVariableRecord* record = GetVariableRecord(Index);
  if (record == nullptr || (record->Flags & kVariableFlagNeverWritten) != 0) return EFI_SUCCESS;
  if (!IsEngineVariable(Index, record)) return WriteVariableViaConfig(record, Image, Size);
  // Straight to storage: a write through WriteVariableByIndex would reload the cache entry and
  // drop the pending values of questions on other pages.
  CHAR16 name[kVariableNameChars + 1];
  std::memcpy(name, record->Name, sizeof(record->Name));
  name[kVariableNameChars] = 0;
  UINT32 attributes = record->Attributes != 0 ? record->Attributes : kDefaultAttributes;
  return PlatformServices.RuntimeServices->SetVariable(name, &record->Guid, attributes, Size,
                                                       const_cast<UINT8*>(Image));
}

// One question's read-modify-write of its whole variable.
EFI_STATUS ApplyControl(const SetupControlRecord* Control) {
  const UINT32 index = Control->VariableIndex;
  const UINTN width = GetQuestionValueWidth(Control);
  // Nothing to put into the variable: writing it back unchanged would only wear the store.
  if (width == 0) return EFI_SUCCESS;
  const UINTN offset = GetQuestionValueOffset(Control);
  UINTN size = 0;
  UINT8* image = ReadVariableByIndex(index, &size);
  if (image == nullptr) return EFI_SUCCESS;  // unreadable variables are skipped
  auto* bytes = static_cast<UINT8*>(AllocateZeroedBuffer(width));
  EFI_STATUS status = EFI_SUCCESS;
  if (bytes == nullptr) {
    status = EFI_OUT_OF_RESOURCES;
  } else if (!EFI_ERROR(GetCachedValue(index, offset, width, bytes, FALSE))) {
    // A stored value shorter than the question grows, as the cached one does.
    status = GrowImage(index, &image, &size, offset + width);
    if (!EFI_ERROR(status)) {
      std::memcpy(image + offset, bytes, width);
      status = WriteImage(index, image, size);
    }
  }
  ReleaseValue(index, &bytes, width);
  ReleaseValue(index, &image, size);
  return status;
}

// The question's stored bytes into its cache entry; bytes past the stored value read as zero.
EFI_STATUS DiscardControl(const SetupControlRecord* Control) {
  const UINT32 index = Control->VariableIndex;
  const UINTN width = GetQuestionValueWidth(Control);
  if (width == 0) return EFI_SUCCESS;
  const UINTN offset = GetQuestionValueOffset(Control);
  UINTN size = 0;
  UINT8* image = ReadVariableByIndex(index, &size);
  if (image == nullptr) return EFI_SUCCESS;
  auto* bytes = static_cast<UINT8*>(AllocateZeroedBuffer(width));
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  if (bytes != nullptr) {
    if (offset < size) std::memcpy(bytes, image + offset, size - offset < width ? size - offset : width);
    status = AccessCachedBytes(kCacheWrite, VariableCache, index, offset, width, bytes);
  }
  ReleaseValue(index, &bytes, width);
  ReleaseValue(index, &image, size);
  return status;
}

typedef EFI_STATUS (*PageWalk)(UINT32 PageId);
typedef EFI_STATUS (*ControlStep)(const SetupControlRecord* Control);

// Marks the page, then runs Step on each control with a question op, following each link to a
// page not yet visited first.
EFI_STATUS WalkPage(UINT32 PageId, PageWalk Walk, ControlStep Step) {
  // An unlisted page could be walked again through a cycle: without room, stop here.
  EFI_STATUS status = MarkPageVisited(PageId);
  if (EFI_ERROR(status)) return status;
  UINT32 count = 0;
  status = GetPageControlCount(PageId, &count);
  if (EFI_ERROR(status) || count == 0) return status;
  for (UINT32 i = 0; i < count; i++) {
    SetupControlRecord* control = nullptr;
    status = GetPageControl(PageId, i, &control);
    if (EFI_ERROR(status)) return status;
    if (control->QuestionOp == nullptr) continue;
    if (IsLink(control)) {
      UINT32 destination = control->DestinationPageId;
      if (destination != kNoDestinationPage && !IsPageVisited(destination)) {
        status = Walk(destination);
        if (status == EFI_OUT_OF_RESOURCES) return status;
      }
      continue;
    }
    status = Step(control);
    if (status == EFI_OUT_OF_RESOURCES) return status;
  }
  return status;
}

}  // namespace

UINTN GetQuestionValueWidth(const SetupControlRecord* Control) {
  if (Control == nullptr || Control->QuestionOp == nullptr) return 0;
  if (ControlKind(Control) != kControlOrderedList) return GetQuestionStorageWidth(Control->QuestionOp);
  UINT8 type = 0;
  UINTN elementWidth = 0;
  if (EFI_ERROR(GetOptionValueType(Control, &type, &elementWidth))) return 0;
  return elementWidth * ReadIfrU8(Control->QuestionOp, kMaxContainersField);
}

UINTN GetQuestionValueOffset(const SetupControlRecord* Control) {
  if (Control == nullptr) return 0;
  return GetQuestionVarOffsetForHandle(Control->QuestionOp, Control->HiiHandle);
}

BOOLEAN IsPageVisited(UINT32 PageId) {
  for (UINTN i = 0; i < gVisited.Count; i++) {
    if (gVisited.Ids[i] == PageId) return TRUE;
  }
  return FALSE;
}

EFI_STATUS MarkPageVisited(UINT32 PageId) {
  if (gVisited.Count == gVisited.Capacity) {
    UINTN capacity = gVisited.Capacity + kVisitedGrowth;
    auto* grown = static_cast<UINT32*>(
        ReallocateBuffer(gVisited.Ids, gVisited.Capacity * sizeof(UINT32), capacity * sizeof(UINT32)));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    gVisited.Ids = grown;
    gVisited.Capacity = capacity;
  }
  gVisited.Ids[gVisited.Count++] = PageId;
  return EFI_SUCCESS;
}

VOID ClearVisitedPages() { gVisited.Count = 0; }

EFI_STATUS ApplyFormValues(UINT32 PageId) { return WalkPage(PageId, ApplyFormValues, ApplyControl); }

EFI_STATUS DiscardFormValues(UINT32 PageId) { return WalkPage(PageId, DiscardFormValues, DiscardControl); }

VOID ResetFormValuesState() {
  FreePoolAndClear(&gVisited.Ids);
  gVisited = {};
}
