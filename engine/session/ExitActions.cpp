// The exit actions and the save walk.
#include "engine/session/ExitActions.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/options/Launch.h"
#include "boot/options/LegacyOrder.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "textui/TextMessageBox.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LegacyBios.h"

BOOLEAN SaveResetRequested;

namespace {

constexpr UINT32 kOrderAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kDisabledDevsAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT8 kAnswerYes = 0;
constexpr UINT16 kControlTypeOrderedList = 15;
constexpr UINTN kLegacyGroupHeadSize = 6;  // 32-bit BBS type, 16-bit length
constexpr UINT16 kLegacyDisabledBits = 0xFF00;
constexpr UINTN kOptionNameChars = 16;

// An empty value deletes the variable; deleting one that is not there is no failure.
EFI_STATUS SetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN Size, const VOID* Data) {
  EFI_STATUS status = PlatformServices.RuntimeServices->SetVariable(
      const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(Guid), Attributes, Size, const_cast<VOID*>(Data));
  return status == EFI_NOT_FOUND && Size == 0 ? EFI_SUCCESS : status;
}

// Keeps the first failure of a walk that goes on after it.
VOID KeepFirstFailure(EFI_STATUS* First, EFI_STATUS Status) {
  if (EFI_ERROR(Status) && !EFI_ERROR(*First)) *First = Status;
}

BOOLEAN Confirmed(const MessageRecord* Record) {
  return Record == nullptr || ShowModalMessageBox(Record, kMessageBoxYesNo) == kAnswerYes;
}

// ---- the legacy group being edited -------------------------------------------------------------

// The number of CurrentLegacyGroup while it still points into the boot list; 0xFFFF otherwise.
UINT16 RememberLegacyGroup() {
  if (CurrentLegacyGroup != nullptr && BootOptionList != nullptr && CurrentLegacyGroup >= BootOptionList &&
      CurrentLegacyGroup < BootOptionList + BootOptionCount)
    return CurrentLegacyGroup->Number;
  CurrentLegacyGroup = nullptr;
  return 0xFFFF;
}

VOID RestoreLegacyGroup(UINT16 Number) {
  CurrentLegacyGroup = Number == 0xFFFF ? nullptr : FindBootOption(Number);
  if (CurrentLegacyGroup == nullptr) return;
  UINT16 count = CurrentLegacyGroup->LegacyDeviceCount;
  SetCachedValue(kVarLegacyGroupDeviceCount, 0, sizeof count, &count);
}

// ---- the boot and driver orders ----------------------------------------------------------------

struct OrderKind {
  BootOptionRecord* List;
  UINTN Count;
  UINT16 Marker;
  const CHAR16* Prefix;  // "Boot" or "Driver"
  const CHAR16* OrderName;
  BOOLEAN SignalChange;
};

BOOLEAN IsNumberInOrder(const UINT16* Order, UINTN Entries, UINT16 Number) {
  for (UINTN i = 0; i < Entries; ++i)
    if (Order[i] == Number) return TRUE;
  return FALSE;
}

// Rewrites the first 32 bits of the option's variable with the record's attributes; an option
// that cannot be read is left as it is.
EFI_STATUS RewriteOptionAttributes(const OrderKind& Kind, const BootOptionRecord& Record) {
  CHAR16 name[kOptionNameChars];
  FormatWideString(name, sizeof name, u"%s%04X", Kind.Prefix, Record.Number);
  UINTN size = 0;
  UINT32 attributes = 0;
  UINT8* data = static_cast<UINT8*>(GetVariableAllocated(name, &gEfiGlobalVariableGuid, &attributes, &size));
  if (data == nullptr) return EFI_SUCCESS;
  EFI_STATUS status = EFI_SUCCESS;
  if (size >= sizeof(UINT32)) {
    memcpy(data, &Record.Attributes, sizeof(UINT32));
    status = SetVariable(name, &gEfiGlobalVariableGuid, kOrderAttributes, size, data);
  }
  FreePoolAndClear(&data);
  return status;
}

// The cached order (positions holding numbers or the marker) becomes a whole UEFI order: the
// active bits follow it, each disabled position takes the next option that is neither active nor
// hidden, and the order is written. Its buffer has one entry per option of the list, so a cached
// order with repeated entries or more entries than options cannot overrun it; an entry that
// repeats an earlier one counts as disabled, and positions no option is left for are dropped.
EFI_STATUS SaveOrder(const OrderKind& Kind, const VariableCacheEntry& Cached) {
  const UINTN entries = Kind.Count;
  UINT16* order = static_cast<UINT16*>(AllocateZeroedBuffer(entries * sizeof(UINT16) + sizeof(UINT16)));
  if (order == nullptr) return EFI_OUT_OF_RESOURCES;
  const UINTN cachedEntries = Cached.Buffer == nullptr ? 0 : static_cast<UINTN>(Cached.Size) / sizeof(UINT16);
  for (UINTN i = 0; i < entries; ++i) {
    UINT16 number = i < cachedEntries ? ReadU16(Cached.Buffer + i * sizeof(UINT16)) : Kind.Marker;
    if (number != Kind.Marker && IsNumberInOrder(order, i, number)) number = Kind.Marker;
    order[i] = number;
  }

  EFI_STATUS first = EFI_SUCCESS;
  for (UINTN i = 0; i < Kind.Count; ++i) {
    BootOptionRecord& record = Kind.List[i];
    if ((record.Attributes & kLoadOptionHidden) != 0) continue;
    record.Attributes &= ~kLoadOptionActive;
    if (IsNumberInOrder(order, entries, record.Number)) record.Attributes |= kLoadOptionActive;
  }
  for (UINTN i = 0; i < Kind.Count; ++i) KeepFirstFailure(&first, RewriteOptionAttributes(Kind, Kind.List[i]));

  UINTN next = 0;
  UINTN written = 0;
  for (UINTN i = 0; i < entries; ++i) {
    UINT16 number = order[i];
    if (number == Kind.Marker) {
      while (next < Kind.Count && (Kind.List[next].Attributes & (kLoadOptionActive | kLoadOptionHidden)) != 0) ++next;
      if (next == Kind.Count) continue;
      number = Kind.List[next++].Number;
    }
    order[written++] = number;
  }

  if (Kind.SignalChange) {
    UINTN storedSize = 0;
    UINT8* stored =
        static_cast<UINT8*>(GetVariableAllocated(Kind.OrderName, &gEfiGlobalVariableGuid, nullptr, &storedSize));
    if (storedSize != written * sizeof(UINT16) || CompareBytes(stored, order, storedSize) != 0)
      SignalByProtocolInstall(&gBootOrderChangedSignalGuid);
    FreePoolAndClear(&stored);
  }
  KeepFirstFailure(
      &first, SetVariable(Kind.OrderName, &gEfiGlobalVariableGuid, kOrderAttributes, written * sizeof(UINT16), order));
  FreePoolAndClear(&order);
  return first;
}

// ---- legacy groups -----------------------------------------------------------------------------

// The device path of the device behind BBS entry BbsIndex, or null.
EFI_DEVICE_PATH_PROTOCOL* BbsDevicePath(UINT16 BbsIndex) {
  if (EFI_ERROR(LocateLegacyBios())) return nullptr;
  UINT16 hddCount = 0, bbsCount = 0;
  HDD_INFO* hddInfo = nullptr;
  BBS_TABLE* table = nullptr;
  if (EFI_ERROR(LegacyBios->GetBbsInfo(LegacyBios, &hddCount, &hddInfo, &bbsCount, &table)) || table == nullptr ||
      BbsIndex >= bbsCount)
    return nullptr;
  UINT64 handleBits;
  memcpy(&handleBits, reinterpret_cast<const UINT8*>(table) + BbsIndex * kBbsEntrySize + kBbsEntryDeviceHandle,
         sizeof handleBits);
  EFI_HANDLE handle = reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(handleBits));
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  if (handle == nullptr ||
      EFI_ERROR(PlatformServices.BootServices->HandleProtocol(
          handle, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid), reinterpret_cast<VOID**>(&path))))
    return nullptr;
  return path;
}

// Appends the path to the growing "DisabledDevs" image; a failure leaves it as it was.
VOID AppendDisabledPath(UINT8** Buffer, UINTN* Size, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINTN bytes = DevicePathByteSize(Path);
  if (bytes == 0) return;
  UINT8* grown = static_cast<UINT8*>(ReallocateBuffer(*Buffer, *Size, *Size + bytes));
  if (grown == nullptr) return;
  memcpy(grown + *Size, Path, bytes);
  *Buffer = grown;
  *Size += bytes;
}

}  // namespace

// ---- the legacy-group writer -------------------------------------------------------------------

EFI_STATUS SaveLegacyDevOrder(VariableCacheEntry* Entry) {
  if (Entry == nullptr || Entry->Buffer == nullptr || Entry->Size < kLegacyGroupHeadSize) return EFI_SUCCESS;
  UINTN orderSize = 0;
  UINT8* bootOrder =
      static_cast<UINT8*>(GetVariableAllocated(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &orderSize));
  if (bootOrder == nullptr || orderSize < sizeof(UINT16)) {
    FreePoolAndClear(&bootOrder);
    return EFI_SUCCESS;
  }
  const UINTN imageSize = static_cast<UINTN>(Entry->Size);
  UINT8* toWrite = static_cast<UINT8*>(AllocateZeroedBuffer(imageSize));
  UINT8* newCache = static_cast<UINT8*>(AllocateZeroedBuffer(imageSize));
  if (toWrite == nullptr || newCache == nullptr) {
    FreePoolAndClear(&toWrite);
    FreePoolAndClear(&newCache);
    FreePoolAndClear(&bootOrder);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8* disabled = nullptr;
  UINTN disabledSize = 0;
  UINTN used = 0;
  // Each option's group is placed once: a "BootOrder" naming an option twice must not copy its
  // group twice into buffers sized for the cached image.
  for (UINTN i = 0; i + sizeof(UINT16) <= orderSize; i += sizeof(UINT16)) {
    const UINT16 number = ReadU16(bootOrder + i);
    BootOptionRecord* record = FindBootOption(number);
    if (record == nullptr) break;
    if (!IsLegacyOption(record)) continue;
    if (IsNumberInOrder(reinterpret_cast<const UINT16*>(bootOrder), i / sizeof(UINT16), number)) continue;
    const UINTN offset = static_cast<UINTN>(record->LegacyOrderOffset & 0xFFFF);
    if (offset + kLegacyGroupHeadSize > imageSize) break;
    const UINT16 length = ReadU16(Entry->Buffer + offset + 4);
    if (length == 0 || length >= imageSize) break;
    const UINTN groupSize = static_cast<UINTN>(length) + 4;
    if (length < 2 || offset + groupSize > imageSize || used + groupSize > imageSize) break;
    memcpy(toWrite + used, Entry->Buffer + offset, groupSize);
    memcpy(newCache + used, Entry->Buffer + offset, groupSize);
    UINT8* entries = toWrite + used + kLegacyGroupHeadSize;
    const UINTN entryCount = (length - 2) / sizeof(UINT16);
    for (UINTN d = 0; d < record->LegacyDeviceCount && record->LegacyDevices != nullptr; ++d) {
      const UINT16 bbsIndex = record->LegacyDevices[d].BbsIndex;
      BOOLEAN listed = FALSE;
      for (UINTN e = 0; e < entryCount && !listed; ++e) listed = ReadU16(entries + e * 2) == bbsIndex;
      if (listed) continue;
      for (UINTN e = 0; e < entryCount; ++e) {
        if (ReadU16(entries + e * 2) != BootDisabledMarker) continue;
        WriteU16(entries + e * 2, static_cast<UINT16>(kLegacyDisabledBits | (bbsIndex & 0xFF)));
        EFI_DEVICE_PATH_PROTOCOL* path = BbsDevicePath(bbsIndex);
        if (path != nullptr) AppendDisabledPath(&disabled, &disabledSize, path);
        break;
      }
    }
    record->LegacyOrderOffset = used;
    used += groupSize;
  }
  FreePoolAndClear(&bootOrder);

  FreePoolAndClear(&Entry->Buffer);
  Entry->Buffer = newCache;
  Entry->Size = used;

  EFI_STATUS first = EFI_SUCCESS;
  UINTN storedSize = 0;
  UINT32 attributes = 0;
  UINT8* stored =
      static_cast<UINT8*>(GetVariableAllocated(u"LegacyDevOrder", &gLegacyDevOrderGuid, &attributes, &storedSize));
  if (stored != nullptr && (storedSize != used || CompareBytes(stored, toWrite, used) != 0))
    SignalByProtocolInstall(&gBootOrderChangedSignalGuid);
  if (stored == nullptr) attributes = kOrderAttributes;
  FreePoolAndClear(&stored);
  KeepFirstFailure(&first, SetVariable(u"LegacyDevOrder", &gLegacyDevOrderGuid, attributes, used, toWrite));
  FreePoolAndClear(&toWrite);
  KeepFirstFailure(&first, SetVariable(kDisabledDevsVariableName, &gDisabledDevsVariableGuid, kDisabledDevsAttributes,
                                       disabledSize, disabled));
  FreePoolAndClear(&disabled);
  return first;
}

// ---- the save walk -----------------------------------------------------------------------------

EFI_STATUS SaveAllSetupVariables() {
  if (CheckNoSubmitIf()) return EFI_ABORTED;
  SignalByProtocolInstall(&gBeforeSaveSignalGuid);
  EFI_STATUS first = EFI_SUCCESS;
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
    if (i == kVarBootOrder) {
      OrderKind kind = {BootOptionList, BootOptionCount, BootDisabledMarker, u"Boot", u"BootOrder", TRUE};
      KeepFirstFailure(&first, SaveOrder(kind, entry));
    } else if (i == kVarDriverOrder) {
      OrderKind kind = {DriverOptionList, DriverOptionCount, DriverDisabledMarker, u"Driver", u"DriverOrder", FALSE};
      KeepFirstFailure(&first, SaveOrder(kind, entry));
    } else if (i == kVarLegacyDevOrder) {
      KeepFirstFailure(&first, SaveLegacyDevOrder(&entry));
    } else if (entry.Buffer != nullptr) {
      KeepFirstFailure(&first, WriteVariableByIndex(i, entry.Buffer, static_cast<UINTN>(entry.Size)));
    }
  }
  CallHookChain(HOOK_AFTER_SAVE, EmptyHookFunction);
  SignalByProtocolInstall(&gAfterSaveSignalGuid);
  return first;
}

BOOLEAN SaveChanges(const MessageRecord* Confirmation, EFI_STATUS* WriteStatus) {
  if (!Confirmed(Confirmation)) return FALSE;
  // The no-submit check runs inside the walk; a violated one writes nothing.
  EFI_STATUS status = SaveAllSetupVariables();
  if (WriteStatus != nullptr) *WriteStatus = status;
  return status != EFI_ABORTED;
}

BOOLEAN SaveAndReset() {
  if (!SaveChanges(&ConfirmationTable[kConfirmSaveAndReset])) return FALSE;
  SaveResetRequested = TRUE;
  ResetPendingFlag = TRUE;
  return TRUE;
}

// ---- discard and defaults ----------------------------------------------------------------------

EFI_STATUS DiscardChanges(BOOLEAN Confirm) {
  if (Confirm) {
    const UINT8 answer = ShowModalMessageBox(&ConfirmationTable[kConfirmLoadPreviousValues], kMessageBoxYesNo);
    if (answer != kAnswerYes) return answer;
  }
  const UINT16 group = RememberLegacyGroup();
  FreeStoredVariableImages();
  BuildVariableCache(&VariableCache, nullptr);
  // The language is stored as soon as it changes: put the one of setup entry back.
  if (EntrySnapshot != nullptr && VariableSetCount(EntrySnapshot) > kVarPlatformLang &&
      EntrySnapshot[kVarPlatformLang].Buffer != nullptr)
    WriteVariableByIndex(kVarPlatformLang, EntrySnapshot[kVarPlatformLang].Buffer,
                         static_cast<UINTN>(EntrySnapshot[kVarPlatformLang].Size));
  CallHookChain(HOOK_AFTER_DISCARD_CHANGES, EmptyHookFunction);
  RestoreLegacyGroup(group);
  if (!SaveResetRequested) ResetPendingFlag = FALSE;
  RunCallbacksForAllControls(kCallbackSelectRetrieve);
  return SignalByProtocolInstall(&gAfterDiscardChangesSignalGuid);
}

namespace {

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
  UINT8* copy = static_cast<UINT8*>(AllocateZeroedBuffer(static_cast<UINTN>(Default.Size) + 1));
  if (copy == nullptr) return;
  memcpy(copy, Default.Buffer, static_cast<UINTN>(Default.Size));
  FreePoolAndClear(&Cached->Buffer);
  Cached->Buffer = copy;
  Cached->Size = Default.Size;
}

VOID LoadControlDefault(SetupControlRecord* Control, const VariableCacheEntry* DefaultsSet, UINTN SetCount) {
  if ((Control->Flags & kControlFlagCallback) != 0 &&
      RunQuestionCallback(Control, Control->QuestionId, kCallbackSelectDefaultStandard) != EFI_UNSUPPORTED)
    return;
  if ((Control->Flags & kControlFlagComputedDefault) != 0) return;
  const UINT32 index = Control->VariableIndex;
  if (index >= SetCount || index >= VariableSetCount(VariableCache) || IsNeverDefaulted(index)) return;
  const VariableCacheEntry& image = DefaultsSet[index];
  if (image.Buffer == nullptr) return;
  VariableCacheEntry* cached = &VariableCache[index];
  if (index == kVarBootOrder || index == kVarDriverOrder) {
    CopyWholeDefault(cached, image);
    return;
  }
  if (index == kVarLegacyDevOrder) {
    ReorderLegacyGroups(cached, &image);
    return;
  }
  const UINTN width = (Control->ControlType & kControlTypeMask) == kControlTypeOrderedList
                          ? Control->ValueWidth
                          : GetQuestionStorageWidth(Control->QuestionOp);
  // The control's own package list says whether its store is a name/value one: the walk runs over
  // every page, not only the one shown.
  const UINT16 offset = GetQuestionVarOffsetForHandle(Control->QuestionOp, Control->HiiHandle);
  if (width == 0 || offset == 0xFFFF || image.Size < static_cast<UINT64>(offset) + width) return;
  AccessCachedBytes(kCacheWrite, VariableCache, index, offset, width, image.Buffer + offset);
}

}  // namespace

VOID LoadDefaults(VariableCacheEntry* DefaultsSet, const VOID* Confirmation) {
  if (DefaultsSet == nullptr || VariableCache == nullptr) return;
  if (!Confirmed(static_cast<const MessageRecord*>(Confirmation))) return;
  const UINT16 group = RememberLegacyGroup();
  const BOOLEAN wasInCallback = InCallbackFlag;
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
  RestoreLegacyGroup(group);
  ResetPendingFlag = TRUE;
  CallHookChain(HOOK_AFTER_LOAD_DEFAULTS, EmptyHookFunction);
}

BOOLEAN ExitWithoutSaving() {
  if (!Confirmed(&ConfirmationTable[kConfirmExitWithoutSaving])) return FALSE;
  DiscardChanges(FALSE);
  SaveResetRequested = FALSE;
  return TRUE;
}

VOID ResetExitActionState() { SaveResetRequested = FALSE; }
