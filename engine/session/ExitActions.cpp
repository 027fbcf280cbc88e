// The exit actions and the save walk.
#include "engine/session/ExitActions.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "engine/session/SessionSeams.h"
#include "engine/values/OrderVariables.h"
#include "uefi/Guids.h"

// Works on the shared variable cache: a save walks it out to storage, a discard rebuilds it from
// storage, and a defaults load overwrites it question by question without writing the questions'
// values to storage itself. The asking forms go through one Yes test before they touch anything.
// Discard and defaults remember the edited legacy group before they change the cache and find it
// again afterwards. SaveResetRequested works with ResetPendingFlag: the first records that a
// completed save asked for the reset, so that a later discard does not cancel it.
BOOLEAN SaveResetRequested;

namespace {

constexpr UINT8 kAnswerYes = 0;
constexpr UINT16 kControlTypeOrderedList = 15;

// Keeps the first failure of a walk that goes on after it.
VOID KeepFirstFailure(EFI_STATUS* First, EFI_STATUS Status) {
  // Later failures do not replace the first: success, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES
  // leaves EFI_DEVICE_ERROR.
  if (EFI_ERROR(Status) && !EFI_ERROR(*First)) *First = Status;
}

BOOLEAN Confirmed(const MessageRecord* Record) {
  // A null record means no question is asked and counts as Yes. Only answer 0 confirms, so
  // kMessageBoxFailed (255) refuses.
  return Record == nullptr || SessionSeams.ShowMessageRecord(Record, kMessageBoxYesNo) == kAnswerYes;
}

}  // namespace

// ---- the save walk -----------------------------------------------------------------------------

EFI_STATUS SaveAllSetupVariables() {
  // Must come before the signal, so that a refused save is not announced to other drivers.
  if (CheckNoSubmitIf()) return EFI_ABORTED;
  SignalByProtocolInstall(&gBeforeSaveSignalGuid);
  EFI_STATUS first = EFI_SUCCESS;
  // Puts a 16-bit 1 into the cached reset flag variable ahead of the walk, which then writes it
  // with the rest.
  if (ResetPendingFlag) {
    UINT32 index = 0;
    if (FindResetFlagVariable(&index) != nullptr) {
      UINT16 one = 1;
      SetCachedValue(index, 0, sizeof one, &one);
    }
  }
  const UINT32 count = GetVariableCount();
  for (UINT32 i = 0; i < count && VariableCache != nullptr; ++i) {
    VariableCacheEntry& entry = VariableCache[i];
    // Order variables go to their own save even with a null buffer; other entries without a buffer
    // are skipped.
    if (IsOrderVariable(i)) {
      KeepFirstFailure(&first, OrderVariables.Save(i, &entry));
    } else if (entry.Buffer != nullptr) {
      KeepFirstFailure(&first, WriteVariableByIndex(i, entry.Buffer, static_cast<UINTN>(entry.Size)));
    }
  }
  // Runs after failed writes too, so a hook or listener cannot take it as proof that every value
  // was stored.
  CallHookChain(HOOK_AFTER_SAVE, EmptyHookFunction);
  SignalByProtocolInstall(&gAfterSaveSignalGuid);
  return first;
}

BOOLEAN SaveChanges(const MessageRecord* Confirmation, EFI_STATUS* WriteStatus) {
  if (WriteStatus != nullptr) *WriteStatus = EFI_SUCCESS;
  if (!Confirmed(Confirmation)) return FALSE;
  // The no-submit check runs inside the walk; a violated one writes nothing. A value that did not
  // reach storage makes no save: the cache still holds it for the next one.
  EFI_STATUS status = SaveAllSetupVariables();
  if (WriteStatus != nullptr) *WriteStatus = status;
  return !EFI_ERROR(status);
}

BOOLEAN SaveAndReset(EFI_STATUS* WriteStatus) {
  // The reset is armed only after a whole save: a part-saved machine is not restarted.
  if (!SaveChanges(&ConfirmationTable[kConfirmSaveAndReset], WriteStatus)) return FALSE;
  // Both flags are needed: with ResetPendingFlag alone, a later DiscardChanges would clear the
  // pending reset.
  SaveResetRequested = TRUE;
  ResetPendingFlag = TRUE;
  return TRUE;
}

VOID ReportFailedSave(EFI_STATUS WriteStatus) {
  // A no-submit condition (EFI_ABORTED) has shown its own box.
  if (!EFI_ERROR(WriteStatus) || WriteStatus == EFI_ABORTED) return;
  SessionSeams.ShowMessageRecord(&ConfirmationTable[kConfirmSaveFailed], kMessageBoxOk);
}

// ---- discard and defaults ----------------------------------------------------------------------

EFI_STATUS DiscardChanges(BOOLEAN Confirm) {
  if (Confirm) {
    const UINT8 answer =
        SessionSeams.ShowMessageRecord(&ConfirmationTable[kConfirmLoadPreviousValues], kMessageBoxYesNo);
    // The answer, 1 for example, is not an EFI error code, so EFI_ERROR does not detect a refusal;
    // a caller has to compare with EFI_SUCCESS.
    if (answer != kAnswerYes) return answer;
  }
  const UINT16 group = OrderVariables.RememberEditedGroup();
  FreeStoredVariableImages();
  BuildVariableCache(&VariableCache, nullptr);
  // The language is stored as soon as it changes: put the one of setup entry back.
  if (EntrySnapshot != nullptr && VariableSetCount(EntrySnapshot) > kVarPlatformLang &&
      EntrySnapshot[kVarPlatformLang].Buffer != nullptr)
    WriteVariableByIndex(kVarPlatformLang, EntrySnapshot[kVarPlatformLang].Buffer,
                         static_cast<UINTN>(EntrySnapshot[kVarPlatformLang].Size));
  CallHookChain(HOOK_AFTER_DISCARD_CHANGES, EmptyHookFunction);
  OrderVariables.RestoreEditedGroup(group);
  // A reset pending only because of discarded edits, such as loaded defaults, is dropped with
  // them.
  if (!SaveResetRequested) ResetPendingFlag = FALSE;
  // Runs after the rebuild, so that values the drivers supply land in the new cache instead of
  // being overwritten by it.
  RunCallbacksForAllControls(kCallbackSelectRetrieve);
  return SignalByProtocolInstall(&gAfterDiscardChangesSignalGuid);
}

namespace {

// Variables listed here keep their cached value when the defaults image is loaded.
BOOLEAN IsNeverDefaulted(UINT32 Index) {
  switch (Index) {
    case kVarPlatformLang:
    case kVarUserDefaults:
    case kVarDiskSecurity:
    case kVarDeleteBootOption:
    case 10:
    case 13:
    case kVarLegacyGroupDeviceCount:
    case 24:
    case kVarDeleteDriverOption: return TRUE;
    default: return FALSE;
  }
}

// Replaces the cached value by a copy of the whole default value.
VOID CopyWholeDefault(VariableCacheEntry* Cached, const VariableCacheEntry& Default) {
  // The copy is allocated before the old buffer is freed, so a failed allocation leaves the entry
  // as it was. The extra byte is zero and is not counted in Size.
  UINT8* copy = static_cast<UINT8*>(AllocateZeroedBuffer(static_cast<UINTN>(Default.Size) + 1));
  if (copy == nullptr) return;
  memcpy(copy, Default.Buffer, static_cast<UINTN>(Default.Size));
  FreePoolAndClear(&Cached->Buffer);
  Cached->Buffer = copy;
  Cached->Size = Default.Size;
}

VOID LoadControlDefault(SetupControlRecord* Control, const VariableCacheEntry* DefaultsSet, UINTN SetCount) {
  // Any status but EFI_UNSUPPORTED, an error included, ends the work here, and the image is not
  // applied over what the driver left.
  if ((Control->Flags & kControlFlagCallback) != 0 &&
      RunQuestionCallback(Control, Control->QuestionId, kCallbackSelectDefaultStandard) != EFI_UNSUPPORTED)
    return;
  if ((Control->Flags & kControlFlagComputedDefault) != 0) return;
  const UINT32 index = Control->VariableIndex;
  // The index has to exist in both sets, since it is used on the image and on the cache.
  if (index >= SetCount || index >= VariableSetCount(VariableCache) || IsNeverDefaulted(index)) return;
  const VariableCacheEntry& image = DefaultsSet[index];
  if (image.Buffer == nullptr) return;
  VariableCacheEntry* cached = &VariableCache[index];
  // An order is replaced as a unit because its length may differ: a 6-byte order can give way to a
  // 10-byte one, which a write at a question's offset could not do.
  if (index == kVarBootOrder || index == kVarDriverOrder) {
    CopyWholeDefault(cached, image);
    return;
  }
  if (index == kVarLegacyDevOrder) {
    OrderVariables.LoadLegacyDefault(cached, &image);
    return;
  }
  const UINTN width = (Control->ControlType & kControlTypeMask) == kControlTypeOrderedList
                          ? Control->ValueWidth
                          : GetQuestionStorageWidth(Control->QuestionOp);
  // The control's own package list says whether its store is a name/value one: the walk runs over
  // every page, not only the one shown.
  const UINT16 offset = GetQuestionVarOffsetForHandle(Control->QuestionOp, Control->HiiHandle);
  // The sum is made in 64 bits and must fit the image: offset 16 with width 2 needs 18 bytes, so a
  // 17-byte image is skipped. Offset 0xFFFF means that none was found.
  if (width == 0 || offset == 0xFFFF || image.Size < static_cast<UINT64>(offset) + width) return;
  AccessCachedBytes(kCacheWrite, VariableCache, index, offset, width, image.Buffer + offset);
}

}  // namespace

VOID LoadDefaults(VariableCacheEntry* DefaultsSet, const VOID* Confirmation) {
  if (DefaultsSet == nullptr || VariableCache == nullptr) return;
  if (!Confirmed(static_cast<const MessageRecord*>(Confirmation))) return;
  const UINT16 group = OrderVariables.RememberEditedGroup();
  const BOOLEAN wasInCallback = InCallbackFlag;
  // Held through the walk and the signal, so that BrowserCallback answers drivers meanwhile; the
  // earlier value is put back because this may itself run inside a callback.
  InCallbackFlag = TRUE;
  const UINTN setCount = VariableSetCount(DefaultsSet);
  const UINT32 pages = GetPageCount();
  for (UINT32 page = 0; page < pages; ++page) {
    UINT32 controls = 0;
    if (EFI_ERROR(GetPageControlCount(page, &controls))) continue;
    for (UINT32 c = 0; c < controls; ++c) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(page, c, &control)) || control == nullptr || control->QuestionOp == nullptr)
        continue;
      LoadControlDefault(control, DefaultsSet, setCount);
    }
  }
  SignalByProtocolInstall(&gAfterLoadDefaultsSignalGuid);
  InCallbackFlag = wasInCallback;
  OrderVariables.RestoreEditedGroup(group);
  // Makes the next save also set the reset flag variable.
  ResetPendingFlag = TRUE;
  CallHookChain(HOOK_AFTER_LOAD_DEFAULTS, EmptyHookFunction);
}

BOOLEAN ExitWithoutSaving() {
  if (!Confirmed(&ConfirmationTable[kConfirmExitWithoutSaving])) return FALSE;
  DiscardChanges(FALSE);
  // Cleared only after the discard, which reads it to decide whether ResetPendingFlag survives.
  SaveResetRequested = FALSE;
  return TRUE;
}

// Leaves ResetPendingFlag as it is.
VOID ResetExitActionState() { SaveResetRequested = FALSE; }
